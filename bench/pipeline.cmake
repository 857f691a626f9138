# Benchmarks of the whole frame path (virtual camera, manager, one plug-in
# that does nothing) against the two conversions alone, and of the time from
# attachment to the first processed frame. They need the manager, so only the
# 32-bit builds have them.
if(TARGET mvfxcore AND TARGET MvVirtualCam)
  mvfx_module(BenchNoop ${CMAKE_CURRENT_SOURCE_DIR}/bench_noop_plugin.cpp)
  target_include_directories(BenchNoop PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(BenchNoop PRIVATE mvfxrt)

  add_executable(bench_pipeline ${CMAKE_CURRENT_SOURCE_DIR}/bench_pipeline.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bench_plugin_call.cpp)
  mvfx_target_defaults(bench_pipeline)
  target_link_libraries(bench_pipeline PRIVATE mvfxcore benchmark::benchmark)
  target_compile_definitions(bench_pipeline PRIVATE MVFX_BENCH_MODULE_DIR="${MVFX_MODULE_DIR}")
  add_dependencies(bench_pipeline BenchNoop MvVirtualCam)
endif()

# The processor time of `mvfx run` per frame (getrusage of whole runs).
add_executable(bench_run_cpu ${CMAKE_CURRENT_SOURCE_DIR}/run_cpu.cpp)
mvfx_target_defaults(bench_run_cpu)
