# The format check's namespace rule (scripts/check-namespaces.awk) on a block
# that clang-format misread, and on one it may not flag.
find_program(MVFX_AWK awk)
if(MVFX_AWK)
  set(check ${PROJECT_SOURCE_DIR}/scripts/check-namespaces.awk)
  add_test(NAME FormatCheck.MisreadBlockIsCaught
    COMMAND ${MVFX_AWK} -f ${check} ${CMAKE_CURRENT_SOURCE_DIR}/data/namespace_misread.cpp.txt)
  set_tests_properties(FormatCheck.MisreadBlockIsCaught PROPERTIES
    PASS_REGULAR_EXPRESSION "closes no namespace" LABELS unit)
  add_test(NAME FormatCheck.NestedNamespacesPass
    COMMAND ${MVFX_AWK} -f ${check} ${CMAKE_CURRENT_SOURCE_DIR}/data/namespace_good.cpp.txt)
  set_tests_properties(FormatCheck.NestedNamespacesPass PROPERTIES LABELS unit)
endif()
