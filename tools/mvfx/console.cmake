# `mvfx console`: the camera console as a local web page, with cpp-httplib as
# its HTTP server.
#
# Linux: Debian's libcpp-httplib-dev, a library built with OpenSSL, zlib and
# Brotli support (the same switches here, as they change its records), and
# JPEG pictures through libjpeg-turbo.
# Windows: the same version of cpp-httplib as the header-only file of its
# Debian source package (scripts/install-deps.sh puts it in
# /usr/local/src/cpp-httplib), over Winsock; BMP pictures, as the cross
# toolchain has no libjpeg. Without the header the Windows build has no
# console.
set(console_sources console_cmd.cpp console_http.cpp console_page.cpp console_preview.cpp
  console_session.cpp console_tap.cpp)
if(WIN32)
  find_path(MVFX_HTTPLIB_HEADER_DIR httplib.h PATHS /usr/local/src/cpp-httplib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT MVFX_HTTPLIB_HEADER_DIR)
    message(STATUS "mvfx console: no cpp-httplib header in /usr/local/src/cpp-httplib "
      "(scripts/install-deps.sh with MVFX_PRESETS=windows-x86 puts it there); left out")
    return()
  endif()
  list(APPEND console_sources console_picture_bmp.cpp console_system_win32.cpp)
  target_include_directories(mvfx SYSTEM PRIVATE ${MVFX_HTTPLIB_HEADER_DIR})
  target_link_libraries(mvfx PRIVATE ws2_32 shell32)
else()
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
  find_package(JPEG REQUIRED)
  list(APPEND console_sources console_picture_jpeg.cpp console_system_posix.cpp)
  target_include_directories(mvfx SYSTEM PRIVATE ${HTTPLIB_INCLUDE_DIR})
  target_compile_definitions(mvfx PRIVATE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT
    CPPHTTPLIB_BROTLI_SUPPORT)
  target_link_libraries(mvfx PRIVATE ${HTTPLIB_LIBRARY} JPEG::JPEG)
endif()
list(TRANSFORM console_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
target_sources(mvfx PRIVATE ${console_sources})
target_compile_definitions(mvfx PRIVATE MVFX_HAS_CONSOLE=1)
