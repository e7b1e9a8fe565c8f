# Starts the viewer (VIEWER) with a statement typed into its field, one it shows in its table,
# and a refused one, and checks what its table and status bar show when it saves its picture;
# and that a bad option gives the usage, with no display.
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
if(NOT out MATCHES "(^|\n)view row 1: [0-9]+ 10\\.30* 219 0\\.310*\n")
    message(FATAL_ERROR "the inserted row is not in the viewer's table:\n${shown}")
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

# An option it does not take: exit 2 with the usage, before any window.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM --unset=DISPLAY
        ${VIEWER} --no-such-option
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 2 OR NOT err MATCHES "Usage: ")
    message(FATAL_ERROR "halvern-viewer --no-such-option: exit ${rc}\n${out}${err}")
endif()
