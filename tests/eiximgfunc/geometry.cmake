# Tests of the flip and the resizer: the behaviour's examples and rejected
# arguments at every instruction-set level, and byte-for-byte equality of the
# vector kernels with the reference on random frames between guard pages, and
# calls from a stack that is not 16-byte aligned.
mvfx_test(geometry_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/geometry_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/geometry_equality_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/geometry_stack_test.cpp
  LIBS eiximgfunc_static)
