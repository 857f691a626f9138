# mvfx run --snapshot under Wine: the run on its own virtual camera (the
# moving test pattern, 640 x 480) with the example plug-in writes the last
# frame handed back as a PNG file (its pixels are checked in the camera's own
# test); here the file must be there, a PNG of 640 x 480 8-bit RGB:
#   cmake -DEMULATOR=wine -DMVFX=mvfx.exe -DWORK=dir -P run_snapshot.cmake
include(${CMAKE_CURRENT_LIST_DIR}/mvfx_run.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run(0 plugins add --product WineRunSnapshot --id 301 --lib MvInvert.dll --category 2)
run(0 run --product WineRunSnapshot --frames 3 --snapshot last.png)
run(0 plugins remove --product WineRunSnapshot --id 301)
if(NOT out MATCHES "removed")
  message(FATAL_ERROR "mvfx plugins remove:\n${out}")
endif()
if(NOT EXISTS ${WORK}/last.png)
  message(FATAL_ERROR "mvfx run --snapshot wrote no last.png")
endif()
# The signature, then IHDR: length 13, "IHDR", width, height, 8 bits, RGB (2).
file(READ ${WORK}/last.png head LIMIT 26 HEX)
set(want "89504e470d0a1a0a" "0000000d" "49484452" "00000280" "000001e0" "0802")
list(JOIN want "" want)
if(NOT head STREQUAL want)
  message(FATAL_ERROR "last.png does not begin as a 640 x 480 RGB PNG: ${head}")
endif()
