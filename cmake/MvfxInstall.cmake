# The build tree's module layout and the install: what `cmake --install`
# puts where, the CMake package (find_package(mvfx)) and the pkg-config file.
#
# Layout (the same in the build tree and under an install prefix):
#   bin/                   mvfx (on Windows also every DLL: Windows finds a
#                          module in its program's folder)
#   lib/                   libmvfxrt.so, libeiximgfunc.so
#   lib/mvfx/modules/      the manager (MvFxPlugInMgr.dll), the virtual
#                          camera, the autofocus plug-in, the samples: the
#                          folder where the runtime looks for its own modules
#   include/mvfx/, include/mvfxrt/   the SDK headers
#   lib/cmake/mvfx/        the CMake package; lib/pkgconfig/mvfx.pc
#   share/mvfx/            the sample catalogue; share/doc/mvfx/ the docs
#
# The test modules are built into <build>/modules, which the tests search
# (MVFX_MODULE_PATH) and no user's search reaches; it also holds a link to
# every product module, so that a test names one folder for all of them.
include_guard(GLOBAL)

set(MVFX_PRODUCT_MODULES MvFxPlugInMgr MvVirtualCam MvAutoFocus
  MvInvert MvGrayscale MvMirror MvTint MvHalfSize MvMinimal)
# The camera drivers that find cameras without set-up, where they are built.
foreach(driver MvV4l2Cam MvPipeWireCam)
  if(TARGET ${driver})
    list(APPEND MVFX_PRODUCT_MODULES ${driver})
  endif()
endforeach()

if(WIN32)
  set(mvfx_module_dest bin)
else()
  set(mvfx_module_dest lib/mvfx/modules)
  set(MVFX_PRODUCT_MODULE_DIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/mvfx/modules)
  file(MAKE_DIRECTORY ${MVFX_PRODUCT_MODULE_DIR})
endif()

foreach(target ${MVFX_PRODUCT_MODULES})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "MvfxInstall.cmake: no target ${target} to install")
  endif()
  if(NOT WIN32)
    # Where the runtime beside it (lib/) looks for its own modules.
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${MVFX_PRODUCT_MODULE_DIR}
      INSTALL_RPATH "$ORIGIN/../..")
    file(CREATE_LINK ${MVFX_PRODUCT_MODULE_DIR}/${target}.dll ${MVFX_MODULE_DIR}/${target}.dll
      SYMBOLIC)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${mvfx_module_dest}
    RUNTIME DESTINATION ${mvfx_module_dest})
endforeach()

set_target_properties(mvfx PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS mvfx RUNTIME DESTINATION bin)
install(TARGETS mvfxrt eiximgfunc_shared
  LIBRARY DESTINATION lib RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/mvfx DESTINATION include)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/mvfxrt DESTINATION include)
if(WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/win32/include/mvfxrt DESTINATION include)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/install/plugins.reg DESTINATION share/mvfx)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/mvfx)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/mvfx)

# The package: written by hand (imported targets over the installed files),
# so that it does not depend on how the tree's own targets are put together.
set(mvfx_pkg ${PROJECT_BINARY_DIR}/package)
if(WIN32)
  set(MVFX_PKG_SYSTEM windows)
  set(MVFX_PKG_CFLAGS "")
  set(MVFX_PKG_LIBS "-lmvfxrt -lshlwapi -lole32 -loleaut32 -luuid")
else()
  set(MVFX_PKG_SYSTEM linux)
  set(MVFX_PKG_CFLAGS "-m32")
  set(MVFX_PKG_LIBS "-m32 -lmvfxrt -Wl,-rpath,\${libdir}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/mvfxConfig.cmake.in ${mvfx_pkg}/mvfxConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${mvfx_pkg}/mvfxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/mvfx.pc.in ${mvfx_pkg}/mvfx.pc @ONLY)
install(FILES ${mvfx_pkg}/mvfxConfig.cmake ${mvfx_pkg}/mvfxConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/package/mvfxPlugin.cmake
  ${CMAKE_CURRENT_LIST_DIR}/toolchain-i386.cmake
  ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake
  DESTINATION lib/cmake/mvfx)
install(FILES ${mvfx_pkg}/mvfx.pc DESTINATION lib/pkgconfig)
