# `mvfx console`: the camera console as a local web page. Its HTTP server is
# cpp-httplib (Debian's libcpp-httplib-dev, a library built with OpenSSL, zlib
# and Brotli support: the same switches here, as they change its records),
# its pictures JPEG through libjpeg-turbo.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
find_package(JPEG REQUIRED)
target_sources(mvfx PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/console_cmd.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/console_http.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/console_page.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/console_preview.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/console_session.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/console_tap.cpp)
target_include_directories(mvfx SYSTEM PRIVATE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(mvfx PRIVATE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT
  CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(mvfx PRIVATE ${HTTPLIB_LIBRARY} JPEG::JPEG)
