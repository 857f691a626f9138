# Builds 32-bit Windows modules on a Debian host with the mingw-w64 i686 cross
# compiler in its POSIX-threads variant (g++-mingw-w64-i686-posix), whose
# libstdc++ has std::thread and std::mutex. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MVFX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MVFX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MVFX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MVFX_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${MVFX_MINGW_PREFIX}-objdump)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic")
# Every module and program carries its compiler's runtime (libgcc, libstdc++,
# winpthread), so that a Windows host needs no mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH /usr/${MVFX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine, in the prefix that scripts/test.sh (or the
# caller) names in WINEPREFIX.
find_program(MVFX_WINE wine)
if(MVFX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MVFX_WINE})
endif()
