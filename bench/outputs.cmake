# The placeholder's cost per frame written to an output (bench_outputs);
# bench/pipewire_out.sh measures the PipeWire output end to end.
if(TARGET mvoutputs)
  add_executable(bench_outputs ${CMAKE_CURRENT_SOURCE_DIR}/bench_outputs.cpp)
  mvfx_target_defaults(bench_outputs)
  target_link_libraries(bench_outputs PRIVATE mvoutputs benchmark::benchmark)
endif()
