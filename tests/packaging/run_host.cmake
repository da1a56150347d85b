# Runs a host that the packaging tests built (HOST): it must end with its
# last line and report no network error. The host binds UDP port 8080, which
# belongs to the private network namespace of scripts/netns-run; outside one
# the host is built but not run, and the test says it skipped.
#
# cmake -DHOST=<program> -P run_host.cmake
if(NOT "$ENV{ACCESSLOGGER_TEST_NETNS}" STREQUAL "1")
    message("packaging: no private network namespace: ${HOST} built, not run")
    return()
endif()
# A network error must be one line on standard error, not a box that waits.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
execute_process(COMMAND ${HOST} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HOST} exited with ${status}: ${err}")
elseif(NOT out MATCHES "(^|\n)consumer: done\n")
    message(FATAL_ERROR "${HOST} did not finish: ${out}")
elseif(err MATCHES "Network Error")
    message(FATAL_ERROR "${HOST} reported: ${err}")
endif()
message("packaging: ${HOST} ran")
