# `mvfx plugins check` end to end, with the sample plug-ins and two test
# plug-ins that crash and hang.
mvfx_module(PlugCheckCrash ${CMAKE_CURRENT_SOURCE_DIR}/modules/check_plugins.cpp)
target_compile_definitions(PlugCheckCrash PRIVATE CHECK_PLUGIN_CRASH)
mvfx_module(PlugCheckHang ${CMAKE_CURRENT_SOURCE_DIR}/modules/check_plugins.cpp)
foreach(m PlugCheckCrash PlugCheckHang)
  target_include_directories(${m} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${m} PRIVATE mvfxrt)
endforeach()

mvfx_test(plugins_check_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plugins_check_test.cpp
  LIBS mvfxrt)
target_include_directories(plugins_check_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(plugins_check_test PRIVATE MVFX_TOOL="$<TARGET_FILE:mvfx>"
  MVFX_SAMPLE_CATALOGUE="${PROJECT_SOURCE_DIR}/install/plugins.reg")
add_dependencies(plugins_check_test mvfx PlugCheckCrash PlugCheckHang PlugNoEntry PlugInitFails
  MvMirror MvGrayscale MvTint MvHalfSize)
