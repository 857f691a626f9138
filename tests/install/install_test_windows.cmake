# The installed Windows SDK from the outside: installs the windows-x86 build
# into a new prefix, builds the plug-in outside the tree with the package and
# its cross toolchain, checks that it exports its entry point alone, and has
# the installed mvfx.exe add, check and remove it under the emulator.
#   cmake -DBUILD=dir -DSOURCE=tests/install -DEMULATOR=wine -DWORK=dir
#         -DRUN_HELPERS=tests/windows/mvfx_run.cmake -DOBJDUMP=objdump -P install_test_windows.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)
set(MVFX ${prefix}/bin/mvfx.exe)
include(${RUN_HELPERS})

function(check)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

check(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(f bin/mvfx.exe bin/mvfxrt.dll bin/MvFxPlugInMgr.dll bin/MvVirtualCam.dll bin/MvMirror.dll
    lib/libmvfxrt.dll.a include/mvfx/plugin.h include/mvfxrt/win32_system.h
    lib/cmake/mvfx/mvfxConfig.cmake lib/cmake/mvfx/toolchain-mingw-i686.cmake lib/pkgconfig/mvfx.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB test_modules ${prefix}/bin/PlugRec*.dll ${prefix}/bin/PlugCheck*.dll)
if(test_modules)
  message(FATAL_ERROR "test modules installed: ${test_modules}")
endif()

check(${CMAKE_COMMAND} -S ${SOURCE}/plugin -B ${WORK}/plugin -G Ninja -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_TOOLCHAIN_FILE=${prefix}/lib/cmake/mvfx/toolchain-mingw-i686.cmake
  -Dmvfx_DIR=${prefix}/lib/cmake/mvfx)
check(${CMAKE_COMMAND} --build ${WORK}/plugin)
set(plugin ${WORK}/plugin/MvInstallProbe.dll)
check(${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DMODULE=${plugin}
  -DEXPECTED=MvFxPlugInEntryPoint -P ${SOURCE}/../windows/check_exports.cmake)

# The catalogue names the plug-in by its full path (Wine's drive Z: is /);
# Windows finds mvfxrt.dll beside mvfx.exe.
string(REPLACE "/" "\\" lib "Z:${plugin}")
run(0 plugins add --product InstallProbe --id 301 --lib ${lib} --category 2)
run(0 plugins check --product InstallProbe)
string(FIND "${out}" "1 passed, 0 failed" at)
if(at EQUAL -1)
  message(FATAL_ERROR "plugins check:\n${out}${err}")
endif()
run(0 plugins remove --product InstallProbe --id 301)
