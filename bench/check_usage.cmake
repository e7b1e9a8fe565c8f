# A benchmark (BENCH) answers --help with its usage on standard output and exit 0, and an unknown
# argument or a bad number with the reason, its usage on standard error and exit 2, without
# running anything.
foreach(args "--help" "--no-such-option" "--rounds;0" "--rounds")
    execute_process(COMMAND ${BENCH} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out
        ERROR_VARIABLE err TIMEOUT 30)
    if(args STREQUAL "--help")
        set(expected_rc 0)
        set(text "${out}")
    else()
        set(expected_rc 2)
        set(text "${err}")
    endif()
    if(NOT rc STREQUAL expected_rc OR NOT text MATCHES "usage: ")
        message(FATAL_ERROR "${BENCH} ${args}: exit ${rc}, expected ${expected_rc} with the usage:\n"
            "--- standard output:\n${out}--- standard error:\n${err}")
    endif()
endforeach()
