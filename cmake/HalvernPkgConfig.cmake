# Writes halvern.pc (and, with the embedded client library, halvern-taos.pc) at install time, so
# that they name the prefix actually installed into (cmake --install --prefix DIR overrides the
# configured prefix; a file made at configure time would point at the wrong place). Run by
# install(CODE) with HALVERN_PC_SOURCE_DIR, HALVERN_PC_TEMPLATES, PROJECT_VERSION, QT_MAJOR_VERSION,
# HALVERN_QT, HALVERN_QT_VERSION_MAJOR/MINOR, HALVERN_NAME, HALVERN_LOWER_NAME (halvern or
# halvern6, which names the files), HALVERN_PC_LIBDIR_REL, HALVERN_PC_INCLUDEDIR_REL,
# HALVERN_PRIVATE_LIBDIR_NAME, HALVERN_PC_SYSTEM_TAOS_DIR (the installed client library's
# directory; empty for the embedded one), HALVERN_PC_SYSTEM_TAOS_INCLUDE_DIR (its header's
# directory, empty when the compiler searches it anyway) and HALVERN_PC_IMPLICIT_LIBDIRS set.
set(HALVERN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(_kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${HALVERN_PC_${_kind}_REL}")
        set(HALVERN_PC_${_kind} "${HALVERN_PC_${_kind}_REL}")
        set(_abs_${_kind} "${HALVERN_PC_${_kind}_REL}")
    else()
        set(HALVERN_PC_${_kind} "\${prefix}/${HALVERN_PC_${_kind}_REL}")
        set(_abs_${_kind} "${CMAKE_INSTALL_PREFIX}/${HALVERN_PC_${_kind}_REL}")
    endif()
endforeach()

# A run path to the library directory, unless the linker searches it anyway (a system prefix).
get_filename_component(_abs_LIBDIR "${_abs_LIBDIR}" ABSOLUTE)
set(HALVERN_PC_RPATH "-Wl,-rpath,\${libdir} ")
foreach(_dir ${HALVERN_PC_IMPLICIT_LIBDIRS})
    get_filename_component(_dir "${_dir}" ABSOLUTE)
    if(_dir STREQUAL _abs_LIBDIR)
        set(HALVERN_PC_RPATH "")
    endif()
endforeach()

# The client library: the installed one Halvern was built against, or the embedded one in
# Halvern's own directory. halvern-taos.pc links it for hosts; halvern.pc names it for static
# links only.
if(HALVERN_PC_SYSTEM_TAOS_DIR)
    set(HALVERN_PC_TAOS_LIBDIR "${HALVERN_PC_SYSTEM_TAOS_DIR}")
else()
    set(HALVERN_PC_TAOS_LIBDIR "\${libdir}/${HALVERN_PRIVATE_LIBDIR_NAME}")
endif()
set(HALVERN_PC_TAOS_LIBS "-L${HALVERN_PC_TAOS_LIBDIR} -ltaos")
# The client library's header: the installed library's own, or the embedded one's in its folder
# apart from Halvern's headers (include/halvern-taos), which halvern.pc does not name.
if(HALVERN_PC_SYSTEM_TAOS_DIR)
    if(HALVERN_PC_SYSTEM_TAOS_INCLUDE_DIR)
        set(HALVERN_PC_TAOS_CFLAGS "-I${HALVERN_PC_SYSTEM_TAOS_INCLUDE_DIR}")
    else()
        set(HALVERN_PC_TAOS_CFLAGS "")
    endif()
else()
    set(HALVERN_PC_TAOS_CFLAGS "-I\${includedir}/halvern-taos")
endif()
set(HALVERN_PC_TAOS_RPATH "-Wl,-rpath,\${taoslibdir} ")
foreach(_dir ${HALVERN_PC_IMPLICIT_LIBDIRS})
    get_filename_component(_dir "${_dir}" ABSOLUTE)
    if(HALVERN_PC_SYSTEM_TAOS_DIR AND _dir STREQUAL HALVERN_PC_SYSTEM_TAOS_DIR)
        set(HALVERN_PC_TAOS_RPATH "")
    endif()
endforeach()

foreach(_template ${HALVERN_PC_TEMPLATES})
    # halvern.pc.in -> halvern.pc, or halvern6.pc for the Qt 6 build.
    string(REGEX REPLACE "^halvern(.*)\\.in$" "${HALVERN_LOWER_NAME}\\1" _name "${_template}")
    set(_pc_file "$ENV{DESTDIR}${_abs_LIBDIR}/pkgconfig/${_name}")
    message(STATUS "Installing: ${_pc_file}")
    configure_file("${HALVERN_PC_SOURCE_DIR}/${_template}" "${_pc_file}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_abs_LIBDIR}/pkgconfig/${_name}")
endforeach()
