# Runs the HalvernConsumer host (HOST) with its defaults and checks that it quit by itself,
# successfully, after printing the three rows it inserted, typed and named.
execute_process(COMMAND ${HOST} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(all "${out}${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HOST} exited with ${rc}:\n${all}")
endif()
foreach(row "219 current 10.3" "220 current 11.3" "221 current 12.3")
    if(NOT all MATCHES "[0-9]+-[0-9]+-[0-9]+T[0-9:.]+Z voltage ${row} Zürich")
        message(FATAL_ERROR "${HOST}: the row \"${row}\" did not arrive:\n${all}")
    endif()
endforeach()
message(STATUS "${HOST}: 3 typed rows received\n${all}")
