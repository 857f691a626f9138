# The colour converters: a plain unit per kernel (the reference code, the
# argument checks and the choice of level), the shared chroma tables, and one
# sibling per instruction set, compiled with that set's flags and entered only
# when the processor has it.
list(APPEND EIX_SOURCES
  eixcolour.cpp
  eixi420tobgr24.cpp
  eixi420tobgr24_ssse3.cpp
  eixi420tobgr24_avx2.cpp
  eixyuy2tobgr24.cpp
  eixyuy2tobgr24_ssse3.cpp
  eixyuy2tobgr24_avx2.cpp
  eixbgr24toi420.cpp
  eixbgr24toi420_ssse3.cpp
  eixbgr24toi420_avx2.cpp
  eixbgr24toyuy2.cpp
  eixbgr24toyuy2_ssse3.cpp
  eixbgr24toyuy2_avx2.cpp)
set_source_files_properties(
  eixi420tobgr24_ssse3.cpp eixyuy2tobgr24_ssse3.cpp
  eixbgr24toi420_ssse3.cpp eixbgr24toyuy2_ssse3.cpp
  PROPERTIES COMPILE_OPTIONS "-mssse3")
set_source_files_properties(
  eixi420tobgr24_avx2.cpp eixyuy2tobgr24_avx2.cpp
  eixbgr24toi420_avx2.cpp eixbgr24toyuy2_avx2.cpp
  PROPERTIES COMPILE_OPTIONS "-mavx2")
