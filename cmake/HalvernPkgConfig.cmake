# Writes halvern.pc at install time, so that it names the prefix actually installed into
# (cmake --install --prefix DIR overrides the configured prefix; a file made at configure time
# would point at the wrong place). Run by install(CODE) with HALVERN_PC_TEMPLATE, PROJECT_VERSION,
# Qt5Core_VERSION_MAJOR/MINOR, HALVERN_PC_LIBDIR_REL, HALVERN_PC_INCLUDEDIR_REL and
# HALVERN_PC_TAOS_LIBS set.
set(HALVERN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(_kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${HALVERN_PC_${_kind}_REL}")
        set(HALVERN_PC_${_kind} "${HALVERN_PC_${_kind}_REL}")
    else()
        set(HALVERN_PC_${_kind} "\${prefix}/${HALVERN_PC_${_kind}_REL}")
    endif()
endforeach()
if(IS_ABSOLUTE "${HALVERN_PC_LIBDIR_REL}")
    set(_pc_dir "${HALVERN_PC_LIBDIR_REL}/pkgconfig")
else()
    set(_pc_dir "${CMAKE_INSTALL_PREFIX}/${HALVERN_PC_LIBDIR_REL}/pkgconfig")
endif()
set(_pc_file "$ENV{DESTDIR}${_pc_dir}/halvern.pc")
message(STATUS "Installing: ${_pc_file}")
configure_file("${HALVERN_PC_TEMPLATE}" "${_pc_file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_pc_dir}/halvern.pc")
