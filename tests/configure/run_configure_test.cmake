# Variables: SOURCE_DIR, WORK_DIR, GENERATOR, CXX, CC.
file(REMOVE_RECURSE ${WORK_DIR})
set(common -S ${SOURCE_DIR} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC})

# 1. A client library path that does not exist is refused at configure time, by name (it used
#    to configure and fail at build time with "No rule to make target").
set(missing ${WORK_DIR}/no-such-dir/libtaos.so)
execute_process(COMMAND ${CMAKE_COMMAND} ${common} -B ${WORK_DIR}/missing
        -DHALVERN_SYSTEM_TAOS=ON -DTAOS_LIBRARY=${missing}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
    message(FATAL_ERROR "configuring with TAOS_LIBRARY=${missing} succeeded:\n${out}${err}")
endif()
string(REPLACE "\n" " " err_line "${err}")
string(REGEX REPLACE " +" " " err_line "${err_line}")
string(FIND "${err_line}" "TAOS_LIBRARY=${missing}: no such file" at)
if(at LESS 0)
    message(FATAL_ERROR "configuring with TAOS_LIBRARY=${missing} failed without naming it:\n${err}")
endif()

# 2. The library-only build has the library and the embedded client library, and no test,
#    example, benchmark or fuzz program.
set(only ${WORK_DIR}/library-only)
execute_process(COMMAND ${CMAKE_COMMAND} ${common} -B ${only} -DHALVERN_LIBRARY_ONLY=ON
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring with HALVERN_LIBRARY_ONLY=ON failed:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${only} --target help
    RESULT_VARIABLE rc OUTPUT_VARIABLE targets ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "listing the library-only build's targets failed:\n${targets}${err}")
endif()
foreach(wanted Halvern taos)
    if(NOT targets MATCHES "\\.\\.\\. ${wanted}\n")
        message(FATAL_ERROR "the library-only build has no target ${wanted}:\n${targets}")
    endif()
endforeach()
foreach(unwanted tst_ halvern-demo halvern-readme-host halvern-bench taos_bench taos_fuzz)
    if(targets MATCHES "\\.\\.\\. ${unwanted}")
        message(FATAL_ERROR "the library-only build has ${unwanted}:\n${targets}")
    endif()
endforeach()
if(EXISTS ${only}/CTestTestfile.cmake)
    file(STRINGS ${only}/CTestTestfile.cmake registered REGEX "add_test|subdirs")
    if(registered)
        message(FATAL_ERROR "the library-only build registers tests: ${registered}")
    endif()
endif()
message(STATUS "a missing TAOS_LIBRARY is refused by name; the library-only build has the "
    "library alone")
