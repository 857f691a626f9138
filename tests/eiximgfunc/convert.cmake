# Tests of the colour converters: the behaviour's examples, tables and
# rejected arguments at every instruction-set level, and byte-for-byte
# equality of the vector converters with the reference on random frames
# between guard pages.
mvfx_test(convert_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/convert_equality_test.cpp
  LIBS eiximgfunc_static)
