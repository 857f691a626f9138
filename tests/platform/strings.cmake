# Conformance tests of the runtime's UTF-8 <-> UTF-16 conversions.
mvfx_test(mvfxrt_strings_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp
  LIBS mvfxrt)
