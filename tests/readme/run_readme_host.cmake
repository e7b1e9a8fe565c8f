# Runs the README host (HOST) with nothing but its defaults and checks that it quit by itself,
# successfully, after printing the three rows it inserted, as the README says it does.
# Reused by the install test for the hosts built from an installed prefix.
execute_process(COMMAND ${HOST} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 60)
set(all "${out}${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HOST} exited with ${rc}:\n${all}")
endif()
foreach(row "10.3 219" "11.3 220" "12.3 221")
    string(REPLACE " " ";" row "${row}")
    list(GET row 0 current)
    list(GET row 1 voltage)
    string(REPLACE "." "\\." pattern "${current}")
    if(NOT all MATCHES "\"topic_host\" \"[0-9]+ ${pattern}0* ${voltage} 0\\.310* *\"")
        message(FATAL_ERROR "${HOST}: the row with current ${current} did not arrive:\n${all}")
    endif()
endforeach()
string(REGEX MATCHALL "\"topic_host\" \"" lines "${all}")
list(LENGTH lines count)
if(NOT count EQUAL 3)
    message(FATAL_ERROR "${HOST}: ${count} rows printed instead of 3:\n${all}")
endif()
message(STATUS "${HOST}: 3 rows received\n${all}")
