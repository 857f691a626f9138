# The whole frame path under Wine against the same path on Linux: `mvfx.exe
# run` on a product whose catalogue holds the example plug-in MvInvert.dll,
# on the virtual camera it makes (the moving test pattern, YUY2 640 x 480),
# records the frames handed back; the Linux build's `mvfx run` on a registry
# of its own does the same. Every recorded frame went YUY2 -> BGR24 through the
# kernels, was inverted by the plug-in and went back to YUY2, and the pattern
# frame of each pull is fixed, so the two records agree byte for byte over the
# first FRAMES frames.
#   cmake -DEMULATOR=wine -DMVFX=mvfx.exe -DLINUX_BUILD=build/linux-x86 -DWORK=dir
#         -DFRAMES=n -P frame_path.cmake
# Without a Linux build there is nothing to compare with: the test is skipped.
if(NOT EXISTS ${LINUX_BUILD}/bin/mvfx OR NOT EXISTS ${LINUX_BUILD}/modules/MvInvert.dll)
  message("SKIPPED: no Linux build at ${LINUX_BUILD} to compare with")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/linux-registry)

function(run label)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${label}: ${ARGN}: exit ${rc}\n${out}${err}")
  endif()
  # A plug-in that failed to load or start leaves the frames unchanged on
  # both systems alike: the run must report no such failure.
  if(err MATCHES "initialising the plug-ins|enabling the plug-ins")
    message(FATAL_ERROR "${label}: ${ARGN}:\n${out}${err}")
  endif()
endfunction()

set(add plugins add --product WineFramePath --id 201 --lib MvInvert.dll --category 2)
set(go run --product WineFramePath --frames ${FRAMES})
run(windows ${EMULATOR} ${MVFX} ${add})
run(windows ${EMULATOR} ${MVFX} ${go} --record windows.y4m)
run(windows ${EMULATOR} ${MVFX} plugins remove --product WineFramePath --id 201)
set(ENV{MVFX_REGISTRY_DIR} ${WORK}/linux-registry)
set(ENV{MVFX_MODULE_PATH} ${LINUX_BUILD}/modules)
run(linux ${LINUX_BUILD}/bin/mvfx ${add})
run(linux ${LINUX_BUILD}/bin/mvfx ${go} --record linux.y4m)

# The header line, then FRAMES frames of "FRAME\n" and 640 x 480 x 2 bytes.
file(STRINGS ${WORK}/windows.y4m header LIMIT_COUNT 1)
string(LENGTH "${header}" cbHeader)
math(EXPR cb "${cbHeader} + 1 + ${FRAMES} * (6 + 640 * 480 * 2)")
foreach(f windows linux)
  file(SIZE ${WORK}/${f}.y4m size)
  if(size LESS cb)
    message(FATAL_ERROR "${f}.y4m holds ${size} bytes, fewer than ${FRAMES} frames (${cb})")
  endif()
endforeach()
execute_process(COMMAND cmp -n ${cb} ${WORK}/windows.y4m ${WORK}/linux.y4m
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the records differ: ${out}")
endif()
