# Runs the crasher and passes only when the crash fails it quickly.
#   cmake -DPROGRAM=<exe> [-DEMULATOR=<wrapper>] -DEXPECTED_CODE=<n|nonzero>
#         -DLIMIT_SECONDS=<s> -P check_crash.cmake
string(TIMESTAMP started "%s" UTC)
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}"
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 60)
string(TIMESTAMP finished "%s" UTC)
math(EXPR seconds "${finished} - ${started}")
message(STATUS "crasher: exit code '${code}' after ${seconds} s")
message(STATUS "crasher output:\n${out}${err}")

if(NOT code MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the crasher did not exit by itself: ${code}")
endif()
if(code EQUAL 0)
  message(FATAL_ERROR "a crash inside a test exited with 0: crashes would pass")
endif()
if(NOT EXPECTED_CODE STREQUAL "nonzero" AND NOT code EQUAL EXPECTED_CODE)
  message(FATAL_ERROR "expected exit code ${EXPECTED_CODE}, got ${code}")
endif()
if(seconds GREATER_EQUAL LIMIT_SECONDS)
  message(FATAL_ERROR "the crash took ${seconds} s to end the test (limit ${LIMIT_SECONDS} s)")
endif()
