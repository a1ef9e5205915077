# Runs the include check on a tree and compares its exit code, and its report when one is
# expected: every planted mistake found, with its line, and nothing else.
# cmake -DPYTHON=... -DSCRIPT=... -DTREE=... [-DEXPECTED=<report file>] [-DEXPECTED_RESULT=n]
#       -P expect_report.cmake
if(NOT DEFINED EXPECTED_RESULT)
  set(EXPECTED_RESULT 1)
endif()
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} ${TREE}
  OUTPUT_VARIABLE report
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL EXPECTED_RESULT)
  message(FATAL_ERROR
          "the check exited with '${result}' instead of ${EXPECTED_RESULT}\n${report}${errors}")
endif()
if(DEFINED EXPECTED)
  file(READ ${EXPECTED} expected)
  if(NOT report STREQUAL expected)
    message(FATAL_ERROR "the report differs from ${EXPECTED}:\n${report}${errors}")
  endif()
endif()
message(STATUS "the check fails as expected: ${report}${errors}")
