# The test programs' precompiled header against the header check, on the
# rules' small tree (case header_check_without_pch): the test program builds
# with it, and the header check, which must see a header with nothing but
# its own includes, still refuses the header that forgets <vector>; the test
# program on the GUI toolkit, with the toolkit's flags, uses the same header.
#   cmake -DSOURCE=<floors> -DWORK=<dir> -DGENERATOR=<g> -DCXX=<compiler> -P pch_check.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DKALO_RULE_CASE=header_check_without_pch
                        -DKALO_HEADER_CHECK=ON -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target rule_forgets_tests
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the test program did not build with the precompiled header:\n${out}")
endif()
# The toolkit's test program uses the same header: GCC says why it refuses
# one (-Winvalid-pch, which CMake turns on) and then reads it as text.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target rule_toolkit_tests -- -v
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the toolkit's test program did not build:\n${out}")
endif()
if(out MATCHES "\\[-Winvalid-pch\\]")
  message(FATAL_ERROR "the toolkit's test program refused the test programs' precompiled header:\n${out}")
endif()
if(NOT out MATCHES "-include [^ ]*kalo_test_pch[^ ]*cmake_pch\\.hxx[^\n]*toolkit_test\\.cpp")
  message(FATAL_ERROR "the toolkit's test program was compiled without the test programs' precompiled header:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target rule_forgets_headercheck
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the header check passed a header that forgets <vector>:\n${out}")
endif()
if(NOT out MATCHES "forgets\\.h[^\n]*vector")
  message(FATAL_ERROR "the header check failed, but not on the forgotten include:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "header check: refuses forgets.h")
