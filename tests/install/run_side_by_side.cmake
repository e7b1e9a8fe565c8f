# Installs a build of the other Qt major version (BESIDE_DIR) and this build (BUILD_DIR) into one
# prefix, checks that neither installed a file the other installed, and then checks each build
# in that prefix as run_install_test.cmake does for one alone (layout, the CMake and pkg-config
# hosts, each loading its own Halvern, client library and Qt): this build by that script, the
# other by its own install test. Variables: those of run_install_test.cmake, BESIDE_DIR and
# RUN_INSTALL_TEST (the script's path).

cmake_policy(SET CMP0057 NEW) # if(IN_LIST)

include(${CMAKE_CURRENT_LIST_DIR}/install_test_support.cmake)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# install_into(DIR [--config CONFIG]): installs the build DIR into the prefix; the files it
# installed are in ${installed}.
function(install_into dir)
    run_step("cmake --install ${dir}" ${clean_env} ${CMAKE_COMMAND} --install ${dir} --prefix ${prefix} ${ARGN})
    file(STRINGS ${dir}/install_manifest.txt files)
    set(installed "${files}" PARENT_SCOPE)
endfunction()
install_into(${BESIDE_DIR})
set(beside_files "${installed}")
if(CONFIG)
    install_into(${BUILD_DIR} --config ${CONFIG})
else()
    install_into(${BUILD_DIR})
endif()
set(own_files "${installed}")
if(NOT beside_files OR NOT own_files)
    message(FATAL_ERROR "an install manifest is empty")
endif()
foreach(f IN LISTS own_files)
    if(f IN_LIST beside_files)
        message(FATAL_ERROR "both builds install ${f}")
    endif()
endforeach()

# This build, as its install test checks it alone.
set(args "")
foreach(var BUILD_DIR SOURCE_DIR HOST_DIR RUN_HOST LIBDIR PRIVATE_LIBDIR INCLUDE_BASE NAME PC_NAME
        QT CXX OBJCOPY NM GENERATOR CONFIG SYSTEM_TAOS VERSION STRICT_DEFINES QMAKE)
    list(APPEND args "-D${var}=${${var}}")
endforeach()
run_step("checking ${NAME} beside the other build" ${clean_env} HALVERN_INSTALLED_PREFIX=${prefix}
    ${CMAKE_COMMAND} ${args} -DWORK_DIR=${WORK_DIR}/check -P ${RUN_INSTALL_TEST})
message(STATUS "${step_output}")
# The other build, by its own install test.
run_step("checking the other build beside ${NAME}" ${clean_env} HALVERN_INSTALLED_PREFIX=${prefix}
    ctest --test-dir ${BESIDE_DIR} -R "^install_package$" --output-on-failure)
message(STATUS "${step_output}")
list(LENGTH beside_files n_beside)
list(LENGTH own_files n_own)
message(STATUS "${n_beside} and ${n_own} files installed side by side into ${prefix}; both builds checked there")
