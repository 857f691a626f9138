# mvfx console under many pages: the frame thread's rate without and with 20
# preview readers and a stalled one (runs the mvfx command).
if(TARGET mvfx AND NOT WIN32)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
  add_executable(bench_console ${CMAKE_CURRENT_SOURCE_DIR}/bench_console.cpp)
  mvfx_target_defaults(bench_console)
  target_include_directories(bench_console SYSTEM PRIVATE ${HTTPLIB_INCLUDE_DIR})
  target_link_libraries(bench_console PRIVATE ${HTTPLIB_LIBRARY} benchmark::benchmark)
  target_compile_definitions(bench_console PRIVATE MVFX_BENCH_TOOL="$<TARGET_FILE:mvfx>"
    MVFX_BENCH_MODULE_DIR="${MVFX_MODULE_DIR}"
    CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
  add_dependencies(bench_console mvfx MvFxPlugInMgr MvVirtualCam MvInvert)
endif()
