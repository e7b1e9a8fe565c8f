# Installs the build tree into a fresh prefix, checks what was installed, and builds and runs the
# consumer project against it: once with CMake (find_package) and once with plain pkg-config.
# Variables: BUILD_DIR, WORK_DIR, CONSUMER_DIR, LIBDIR, INCLUDEDIR, CXX, GENERATOR, CONFIG.

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

# DESTDIR from the caller's environment would send the files elsewhere.
set(install_args --install ${BUILD_DIR} --prefix ${prefix})
if(CONFIG)
    list(APPEND install_args --config ${CONFIG})
endif()
run_step("cmake --install" ${CMAKE_COMMAND} -E env --unset=DESTDIR ${CMAKE_COMMAND} ${install_args})

foreach(f
        ${LIBDIR}/libHalvern.so ${LIBDIR}/libtaos.so
        ${INCLUDEDIR}/Halvern/Halvern.h ${INCLUDEDIR}/Halvern/taos.h
        ${LIBDIR}/cmake/Halvern/HalvernConfig.cmake
        ${LIBDIR}/cmake/Halvern/HalvernConfigVersion.cmake
        ${LIBDIR}/pkgconfig/halvern.pc)
    if(NOT EXISTS ${prefix}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()
file(GLOB_RECURSE control_headers ${prefix}/*taos_control*)
if(control_headers)
    message(FATAL_ERROR "the test controls must not be installed: ${control_headers}")
endif()

# 1. CMake: find_package(Halvern) and Halvern::Halvern, without naming Qt.
set(cmake_build ${WORK_DIR}/cmake-consumer)
run_step("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${cmake_build}
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_step("building the consumer" ${CMAKE_COMMAND} --build ${cmake_build})
run_step("running the CMake-built consumer" ${cmake_build}/halvern_consumer)
message(STATUS "find_package consumer: ${step_output}")

# 2. pkg-config: a plain compiler line, as a makefile or qmake project would use it.
find_program(PKG_CONFIG pkg-config REQUIRED)
run_step("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
    ${PKG_CONFIG} --cflags --libs halvern)
string(STRIP "${step_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run_step("compiling the consumer with pkg-config flags" ${CXX} -std=c++17
    ${CONSUMER_DIR}/main.cpp -o ${WORK_DIR}/pc-consumer ${pc_flags} -ltaos
    -Wl,-rpath,${prefix}/${LIBDIR})
run_step("running the pkg-config-built consumer" ${WORK_DIR}/pc-consumer)
message(STATUS "pkg-config consumer: ${step_output}")
