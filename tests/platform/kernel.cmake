# Tests of the runtime's kernel area: conformance with Windows (unit), stress
# under real concurrency (stress), and, in a ThreadSanitizer build, the lock
# order checks of the runtime's mutexes. The small modules the module tests
# load are built into the module folder.
mvfx_module(kt_exports ${CMAKE_CURRENT_LIST_DIR}/modules/kt_exports.cpp)
mvfx_module(kt_plain ${CMAKE_CURRENT_LIST_DIR}/modules/kt_plain.cpp)
mvfx_module(kt_needs ${CMAKE_CURRENT_LIST_DIR}/modules/kt_needs.cpp)
foreach(m kt_exports kt_plain kt_needs)
  target_link_libraries(${m} PRIVATE mvfxrt)
endforeach()

mvfx_test(kernel_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/kernel_objects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kernel_heap_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kernel_modules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kernel_debug_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kernel_c_header.c
  LIBS mvfxrt ${CMAKE_DL_LIBS})
add_dependencies(kernel_test kt_exports kt_plain kt_needs)

mvfx_test(kernel_stress_test LABEL stress
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_stress_test.cpp
  LIBS mvfxrt)

if(CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
  mvfx_test(kernel_tsan_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_tsan_test.cpp
    LIBS mvfxrt)
endif()
