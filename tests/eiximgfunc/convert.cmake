# Tests of the colour converters: the behaviour's examples, tables and
# rejected arguments at every instruction-set level, byte-for-byte equality of
# the vector converters with the reference on random frames between guard
# pages, and calls from a misaligned stack.
mvfx_test(convert_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/convert_behaviour_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/convert_equality_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/convert_stack_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/convert_layout_test.cpp
  LIBS eiximgfunc_static)
# The same program with the level capped from the environment, as on a
# processor without AVX2 (or without SSSE3).
foreach(cap 0 1)
  add_test(NAME convert_test.max_level_${cap} COMMAND convert_test
    --gtest_filter=ConvertEquality.*:ConvertLevels.*:ConvertStack.*-ConvertEquality.LargestFrame)
  set_tests_properties(convert_test.max_level_${cap} PROPERTIES
    LABELS unit TIMEOUT 300 ENVIRONMENT "EIX_MAX_LEVEL=${cap}")
endforeach()
