# Benchmarks of the colour converters: every converter at every level beside
# memcpy of a BGR24 frame and, where libyuv is found (the 64-bit build against
# Debian's amd64 libyuv, which has its vector code), libyuv's closest routine.
add_executable(bench_convert ${CMAKE_CURRENT_SOURCE_DIR}/bench_convert.cpp)
mvfx_target_defaults(bench_convert)
target_link_libraries(bench_convert PRIVATE eiximgfunc_static benchmark::benchmark)
find_library(YUV_LIBRARY yuv)
find_path(YUV_INCLUDE libyuv.h)
if(YUV_LIBRARY AND YUV_INCLUDE)
  target_compile_definitions(bench_convert PRIVATE MVFX_HAVE_LIBYUV)
  target_include_directories(bench_convert SYSTEM PRIVATE ${YUV_INCLUDE})
  target_link_libraries(bench_convert PRIVATE ${YUV_LIBRARY})
else()
  message(STATUS "bench_convert: libyuv not found; its comparisons are left out")
endif()
