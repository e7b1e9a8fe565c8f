# What the install test's scripts share: run_step(WHAT COMMAND...), which fails the test with the
# command's output when it fails and leaves its standard output in step_output, and clean_env,
# the command prefix that runs a host with nothing of the caller's environment.

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

# Nothing of the caller's environment may find the libraries for the hosts.
set(clean_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=DESTDIR
    --unset=PKG_CONFIG_PATH --unset=CMAKE_PREFIX_PATH --unset=HALVERN_INSTALLED_PREFIX)
# Except what an installed client library needs of the loader's path for itself
# (HALVERN_TAOS_LOADER_PATH: the 3.3.6 line's libtaos.so loads libtaosnative.so through it),
# which every host of that library needs, Halvern or not.
if(DEFINED ENV{HALVERN_TAOS_LOADER_PATH})
    list(APPEND clean_env "LD_LIBRARY_PATH=$ENV{HALVERN_TAOS_LOADER_PATH}")
endif()
