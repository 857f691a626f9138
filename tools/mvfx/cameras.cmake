# mvfx cameras: the machine hive's camera entries; the parameters are checked
# by the virtual camera's own parser.
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cameras_cmd.cpp)
target_link_libraries(mvfx PRIVATE mvvcam_params)
