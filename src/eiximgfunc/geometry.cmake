# The flip and the resizer: a plain unit per kernel (the reference code, the
# argument checks and the choice of level) and one sibling per instruction set,
# compiled with that set's flags and entered only when the processor has it.
list(APPEND EIX_SOURCES
  eixfliptopbottom.cpp
  eixfliptopbottom_ssse3.cpp
  eixresize.cpp
  eixresize_plan.cpp
  eixresize_ssse3.cpp
  eixresize_avx2.cpp)
set_source_files_properties(eixfliptopbottom_ssse3.cpp eixresize_ssse3.cpp
  PROPERTIES COMPILE_OPTIONS "-mssse3")
set_source_files_properties(eixresize_avx2.cpp
  PROPERTIES COMPILE_OPTIONS "-mavx2")
