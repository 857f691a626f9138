# Benchmarks of the colour converters: every converter at every level beside
# memcpy of a BGR24 frame and, where libyuv is found (the 64-bit build against
# Debian's amd64 libyuv; the 32-bit build against the one that
# scripts/build-libyuv-i386.sh makes), libyuv's closest routine.
add_executable(bench_convert ${CMAKE_CURRENT_SOURCE_DIR}/bench_convert.cpp)
mvfx_target_defaults(bench_convert)
target_link_libraries(bench_convert PRIVATE eiximgfunc_static benchmark::benchmark)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The i386 reference: a static libyuv with its x86 rows, built by
  # scripts/build-libyuv-i386.sh (Debian's i386 package has none).
  set(MVFX_LIBYUV_I386_DIR "${PROJECT_SOURCE_DIR}/build/third_party/libyuv-i386"
      CACHE PATH "A libyuv built for i386 with its vector rows (include/, lib/libyuv.a)")
  if(EXISTS "${MVFX_LIBYUV_I386_DIR}/lib/libyuv.a" AND EXISTS "${MVFX_LIBYUV_I386_DIR}/include/libyuv.h")
    set(YUV_LIBRARY "${MVFX_LIBYUV_I386_DIR}/lib/libyuv.a")
    set(YUV_INCLUDE "${MVFX_LIBYUV_I386_DIR}/include")
  endif()
else()
  find_library(YUV_LIBRARY yuv)
  find_path(YUV_INCLUDE libyuv.h)
endif()
if(YUV_LIBRARY AND YUV_INCLUDE)
  target_compile_definitions(bench_convert PRIVATE MVFX_HAVE_LIBYUV)
  target_include_directories(bench_convert SYSTEM PRIVATE ${YUV_INCLUDE})
  target_link_libraries(bench_convert PRIVATE ${YUV_LIBRARY})
else()
  message(STATUS "bench_convert: libyuv not found; its comparisons are left out")
endif()
# The second reference: Debian's libswscale (libswscale-dev, i386 in the
# 32-bit build), which has vector code of its own on i386.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(SWSCALE IMPORTED_TARGET libswscale)
endif()
if(SWSCALE_FOUND)
  target_compile_definitions(bench_convert PRIVATE MVFX_HAVE_SWSCALE)
  target_link_libraries(bench_convert PRIVATE PkgConfig::SWSCALE)
else()
  message(STATUS "bench_convert: libswscale not found; its comparisons are left out")
endif()
# The two conversions of a frame's path timed in thread CPU time back to back
# and paced as at 30 frames per second (asleep, asleep with the buffers read
# again, spinning): what an idle core between frames costs.
add_executable(bench_paced ${CMAKE_CURRENT_SOURCE_DIR}/bench_paced.cpp)
mvfx_target_defaults(bench_paced)
target_link_libraries(bench_paced PRIVATE eiximgfunc_static benchmark::benchmark)
