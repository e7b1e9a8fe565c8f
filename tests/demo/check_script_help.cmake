# scripts/demo --help prints the demo's usage without building anything, and names every option
# the demo itself (DEMO --help) takes. Variables: SCRIPT, DEMO.
execute_process(COMMAND bash ${SCRIPT} --help RESULT_VARIABLE rc OUTPUT_VARIABLE script_help
    ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT script_help MATCHES "^usage: scripts/demo ")
    message(FATAL_ERROR "scripts/demo --help: exit ${rc}\n${script_help}${err}")
endif()
execute_process(COMMAND ${DEMO} --help RESULT_VARIABLE rc OUTPUT_VARIABLE demo_help)
string(REGEX MATCHALL "\n  (-h, )?--[a-z-]+" options "${demo_help}")
list(LENGTH options count)
if(count LESS 5)
    message(FATAL_ERROR "no options in the demo's help:\n${demo_help}")
endif()
foreach(option IN LISTS options)
    string(REGEX REPLACE "^\n  (-h, )?" "" option "${option}")
    if(option STREQUAL "--help-all")
        continue() # Qt's own options, for the demo program alone
    endif()
    if(NOT script_help MATCHES "\n  ${option}[ ,]" AND NOT script_help MATCHES ", ${option} ")
        message(FATAL_ERROR "scripts/demo --help does not name the demo's ${option}:\n${script_help}")
    endif()
endforeach()
message(STATUS "${script_help}")
