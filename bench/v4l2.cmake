# The V4L2 camera driver's work per frame and its MJPG decoding (Linux, 32-bit
# builds): its conversion sources built in, against the manager's
# conversions and tjDecompress2, and the fake device's own work per frame;
# bench/v4l2_run.sh measures the whole frame path on the fake device.
if(TARGET mvfxcore AND TARGET MvV4l2Cam)
  find_library(MVFX_TURBOJPEG_BENCH turbojpeg REQUIRED)
  add_executable(bench_v4l2 ${CMAKE_CURRENT_SOURCE_DIR}/bench_v4l2.cpp
    ${PROJECT_SOURCE_DIR}/v4l2cam/convert.cpp ${PROJECT_SOURCE_DIR}/v4l2cam/node.cpp)
  mvfx_target_defaults(bench_v4l2)
  target_include_directories(bench_v4l2 PRIVATE ${PROJECT_SOURCE_DIR}/v4l2cam
    ${PROJECT_SOURCE_DIR}/tests/fixtures/fake_v4l2)
  target_link_libraries(bench_v4l2 PRIVATE mvfxcore mvcam_shared benchmark::benchmark
    ${MVFX_TURBOJPEG_BENCH})
endif()
