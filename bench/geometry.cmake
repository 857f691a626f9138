# Benchmarks of the flip and the resizer: every kernel at every level beside
# memcpy of the same bytes, warm and with frames rotated through more memory
# than the caches hold.
add_executable(bench_geometry ${CMAKE_CURRENT_SOURCE_DIR}/bench_geometry.cpp)
mvfx_target_defaults(bench_geometry)
target_link_libraries(bench_geometry PRIVATE eiximgfunc_static benchmark::benchmark)
