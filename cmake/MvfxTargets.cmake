# Project-wide compile settings and small helpers for targets and tests.
include_guard(GLOBAL)

# Warnings fail the build with MVFX_WERROR, which every preset (and so CI)
# turns on; a plain cmake run, as a packager's with a newer compiler, only
# shows them.
option(MVFX_WERROR "Treat compiler warnings as errors" OFF)
set(MVFX_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(MVFX_WERROR)
  list(APPEND MVFX_WARNINGS -Werror)
endif()
# GCC 12 at -O3 reports overlapping copies inside libstdc++'s own string
# concatenation (GCC bug 105329, a false positive in its headers); the check
# stays on for every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND MVFX_WARNINGS -Wno-restrict)
endif()

# mvfx_target_defaults(target): the warnings, hidden symbols.
function(mvfx_target_defaults target)
  target_compile_options(${target} PRIVATE ${MVFX_WARNINGS})
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# mvfx_module(target sources... [EXPORTS names...]): a shared object named
# "<target>.dll", the form in which plug-in and driver modules are loaded on
# every system. On POSIX the module exports what its sources mark visible; a
# Windows module exports exactly the EXPORTS names (by default the plug-in
# entry point MvFxPlugInEntryPoint), written to a module-definition file, so
# that neither the module's other functions nor the markings of the static
# runtime libraries (winpthread) reach its export table.
function(mvfx_module target)
  cmake_parse_arguments(M "" "" "EXPORTS" ${ARGN})
  add_library(${target} MODULE ${M_UNPARSED_ARGUMENTS})
  mvfx_target_defaults(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${MVFX_MODULE_DIR})
  if(WIN32)
    if(NOT M_EXPORTS)
      set(M_EXPORTS MvFxPlugInEntryPoint)
    endif()
    list(JOIN M_EXPORTS "\n  " lines)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${target}.dll\nEXPORTS\n  ${lines}\n")
    target_sources(${target} PRIVATE ${def})
    # Exports under their plain names (MvFxPlugInEntryPoint, not
    # MvFxPlugInEntryPoint@12), as GetProcAddress looks them up; a name of
    # the definition file finds its __stdcall function.
    target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup
      -Wl,--exclude-libs,ALL)
  endif()
endfunction()

# mvfx_test(target LABEL label SOURCES ... LIBS ...): a GoogleTest program whose
# tests are registered with CTest under the given label.
function(mvfx_test target)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${target} ${T_SOURCES})
  mvfx_target_defaults(${target})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    # Under Wine every process start costs: one test per program, which runs
    # all of its cases.
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "MVFX_MODULE_PATH=${MVFX_MODULE_DIR};WINEDEBUG=-all;WINEDLLOVERRIDES=winedbg.exe=d;${T_ENV}")
    return()
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "MVFX_MODULE_PATH=${MVFX_MODULE_DIR};${T_ENV}")
endfunction()

# mvfx_layer_headers(target folder): the headers of src/<folder> reachable as
# "<folder>/name.h" from the target and from every target that links it, and
# from no other. The include root holds a link to that one folder, so an
# include of a folder that a target does not depend on fails to compile.
function(mvfx_layer_headers target folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root} ${PROJECT_SOURCE_DIR}/include)
endfunction()

# mvfx_layer(folder SOURCES ... LAYERS ... LIBS ...): one folder of the manager
# as the static library mvfx_<folder>, whose link interface is the folders
# below it that LAYERS names (and the libraries of LIBS).
function(mvfx_layer folder)
  cmake_parse_arguments(L "" "" "SOURCES;LAYERS;LIBS" ${ARGN})
  add_library(mvfx_${folder} STATIC ${L_SOURCES})
  mvfx_target_defaults(mvfx_${folder})
  mvfx_layer_headers(mvfx_${folder} ${folder})
  list(TRANSFORM L_LAYERS PREPEND mvfx_)
  target_link_libraries(mvfx_${folder} PUBLIC ${L_LAYERS} ${L_LIBS})
endfunction()
