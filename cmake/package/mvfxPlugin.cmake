# mvfx_add_plugin(NAME SOURCES... [EXPORTS names...]): a plug-in (or driver)
# module "NAME.dll" linked with mvfx::sdk, the name under which the
# catalogue and LoadLibraryW find it on every system.
#
# On Linux the module exports what its sources mark visible (the entry point
# through MVFX_EXPORT / __attribute__((visibility)) or by default every
# symbol). On Windows it exports exactly the EXPORTS names (by default
# MvFxPlugInEntryPoint), undecorated as GetProcAddress looks them up, and
# carries the compiler's runtime so that no mingw DLL must sit beside it.
include_guard(GLOBAL)

function(mvfx_add_plugin name)
  cmake_parse_arguments(P "" "" "EXPORTS" ${ARGN})
  if(NOT P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mvfx_add_plugin(${name}): no sources")
  endif()
  add_library(${name} MODULE ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE mvfx::sdk)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll")
  if(WIN32)
    if(NOT P_EXPORTS)
      set(P_EXPORTS MvFxPlugInEntryPoint)
    endif()
    list(JOIN P_EXPORTS "\n  " lines)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${name}.dll\nEXPORTS\n  ${lines}\n")
    target_sources(${name} PRIVATE ${def})
    target_link_options(${name} PRIVATE -static -Wl,--kill-at -Wl,--enable-stdcall-fixup
      -Wl,--exclude-libs,ALL)
  endif()
endfunction()
