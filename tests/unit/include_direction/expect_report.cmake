# Runs the include check on a tree with known mistakes and compares its report with the
# expected one: every mistake found, with its line, and nothing else.
# cmake -DPYTHON=... -DSCRIPT=... -DTREE=... -DEXPECTED=... -P expect_report.cmake
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} ${TREE}
  OUTPUT_VARIABLE report
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
file(READ ${EXPECTED} expected)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "the check exited with '${result}' instead of 1\n${report}${errors}")
endif()
if(NOT report STREQUAL expected)
  message(FATAL_ERROR "the report differs from ${EXPECTED}:\n${report}${errors}")
endif()
message(STATUS "the check reports the planted mistakes and fails")
