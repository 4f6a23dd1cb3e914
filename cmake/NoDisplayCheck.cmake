# A GUI program started without an X display must say so on standard error
# and exit with a failure status: not succeed, not die on a signal.
#   cmake -DPROGRAM=<path> -DARGS=<a;b> -DWORKDIR=<dir> -P NoDisplayCheck.cmake
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY "${PROGRAM}" ${ARGS}
  WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${PROGRAM} without a display ended by '${rc}'; standard error:\n${err}")
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} without a display exited 0; standard error:\n${err}")
endif()
if(NOT err MATCHES "no X display" OR NOT err MATCHES "xvfb-run")
  message(FATAL_ERROR "${PROGRAM} without a display did not say so and what to do; standard error:\n${err}")
endif()
