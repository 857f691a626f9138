# Tests of the runtime's devices area: the device calls on registered devices
# (part of the runtime core, so ThreadSanitizer runs them too) and, with the
# registry, devices found through the machine hive, and the COM subset. The test driver module is
# built into the module folder.
mvfx_module(kt_driver ${CMAKE_CURRENT_LIST_DIR}/modules/kt_driver.cpp)
target_link_libraries(kt_driver PRIVATE mvfxrt)
target_include_directories(kt_driver PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR})

mvfx_test(devices_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_test.cpp ${CMAKE_CURRENT_LIST_DIR}/devices_c_driver.c
  LIBS mvfxrt)
target_include_directories(devices_test PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(devices_test kt_driver)

mvfx_test(devices_stress_test LABEL stress
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_stress_test.cpp
  LIBS mvfxrt)
target_include_directories(devices_stress_test PRIVATE ${PROJECT_SOURCE_DIR}/include
                                                       ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(devices_stress_test kt_driver)

if(NOT MVFX_SCOPE STREQUAL "RUNTIME_CORE")
  # The same driver under another name, loaded by the runtime alone.
  mvfx_module(kt_driver_late ${CMAKE_CURRENT_LIST_DIR}/modules/kt_driver.cpp)
  target_link_libraries(kt_driver_late PRIVATE mvfxrt)
  target_include_directories(kt_driver_late PRIVATE ${PROJECT_SOURCE_DIR}/include
                                                    ${CMAKE_CURRENT_LIST_DIR})
  mvfx_test(devices_hive_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_hive_test.cpp
    LIBS mvfxrt)
  target_include_directories(devices_hive_test PRIVATE ${PROJECT_SOURCE_DIR}/include
                                                       ${CMAKE_CURRENT_LIST_DIR})
  # The other process that changes the hive under a running one.
  target_compile_definitions(devices_hive_test PRIVATE
    MVFX_REGISTRY_WRITER="$<TARGET_FILE:registry_writer>")
  add_dependencies(devices_hive_test kt_driver kt_driver_late kt_plain registry_writer)

  # The COM subset over the same devices.
  mvfx_test(com_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cpp ${CMAKE_CURRENT_LIST_DIR}/com_c_header.c
    LIBS mvfxrt)
  target_include_directories(com_test PRIVATE ${PROJECT_SOURCE_DIR}/include
                                              ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(com_test kt_driver)
endif()
