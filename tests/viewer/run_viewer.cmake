# Starts the viewer (VIEWER) with a statement typed into its field, one it shows in its table,
# and a refused one, and checks what its table (typed columns under their names), its chart and
# its status bar show when it saves its picture; the chart of a column picked by its option, and a
# SELECT's rows in the query's tab; and
# that a bad option gives the usage, with no display.
# Under LeakSanitizer, full stacks: what Qt's offscreen platform keeps is suppressed by its
# plugin's frame (tools/sanitizers/lsan.supp), which the fast unwinder does not see through Qt.
if(DEFINED ENV{LSAN_OPTIONS})
    set(ENV{LSAN_OPTIONS} "$ENV{LSAN_OPTIONS}:fast_unwind_on_malloc=0")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(picture ${WORK_DIR}/viewer.png)
execute_process(COMMAND ${VIEWER}
        --exec "INSERT INTO d1001 VALUES (now, 10.3, 219, 0.31)"
        --exec "INSERT INTO no_such_table VALUES (now, 1)"
        --screenshot ${picture} --rows 1
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(shown "exit ${rc}\n--- standard output:\n${out}--- standard error:\n${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the viewer failed:\n${shown}")
endif()
if(NOT out MATCHES "(^|\n)view columns: ts current voltage phase\n")
    message(FATAL_ERROR "the table does not name the topic's columns:\n${shown}")
endif()
# Typed: the timestamp as a date and time in UTC, the FLOATs with their own digits.
if(NOT out MATCHES "(^|\n)view row 1: 20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9]Z 10\\.3 219 0\\.31\n")
    message(FATAL_ERROR "the inserted row is not in the viewer's table:\n${shown}")
endif()
# The chart plots the first numeric column unless told another.
if(NOT out MATCHES "\nchart: current, 1 points\n")
    message(FATAL_ERROR "the chart does not plot the row:\n${shown}")
endif()
if(out MATCHES "view row 2:")
    message(FATAL_ERROR "more rows in the table than were inserted:\n${shown}")
endif()
if(NOT out MATCHES "\nstatus: statement failed: Table does not exist")
    message(FATAL_ERROR "the refused statement is not in the status bar:\n${shown}")
endif()
file(SIZE ${picture} size)
if(size LESS 1000)
    message(FATAL_ERROR "the viewer's picture is ${size} bytes:\n${shown}")
endif()
message(STATUS "${shown}")

# Another column picked: its points, the rows the table shows from before included.
# A SELECT typed into the field: its rows in the query's tab, through QtSql, typed as the topic's.
# (A condition on the FLOAT phase is left out: a 3.3.2.0 server finds no row for
# phase > 0.315 AND phase < 0.325 where it holds 0.32, and every row for phase > 0.315 alone.)
execute_process(COMMAND ${VIEWER}
        --exec "INSERT INTO d1001 VALUES (now, 11.8, 221, 0.33)"
        --exec "INSERT INTO d1001 VALUES (now + 1s, 10.9, 218, 0.32)"
        --exec "SELECT ts, voltage, current FROM d1001 WHERE voltage = 218"
        --chart voltage --screenshot ${picture} --rows 2
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(shown "exit ${rc}\n--- standard output:\n${out}--- standard error:\n${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "\nchart: voltage, 2 points\n"
        OR NOT out MATCHES " 11\\.8 221 0\\.33\nview row 2: [^\n]* 10\\.9 218 0\\.32\n")
    message(FATAL_ERROR "the chart of voltage does not plot the two rows:\n${shown}")
endif()
if(NOT out MATCHES "\nquery columns: ts voltage current\n"
        OR NOT out MATCHES "\nquery row 1: 20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9:.]+Z 218 10\\.9\n")
    message(FATAL_ERROR "the SELECT's rows are not in the query's tab:\n${shown}")
endif()

# An option it does not take: exit 2 with the usage, before any window.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM --unset=DISPLAY
        ${VIEWER} --no-such-option
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 2 OR NOT err MATCHES "Usage: ")
    message(FATAL_ERROR "halvern-viewer --no-such-option: exit ${rc}\n${out}${err}")
endif()
