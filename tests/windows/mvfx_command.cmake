# mvfx.exe on the system registry: imports the sample catalogue with
# `mvfx reg import`, lists it with `mvfx plugins list` and exports it again
# with `mvfx reg export`, which must give the installer's file back:
#   cmake -DEMULATOR=wine -DMVFX=mvfx.exe -DCATALOGUE=plugins.reg -DWORK=dir -P mvfx_command.cmake
include(${CMAKE_CURRENT_LIST_DIR}/mvfx_run.cmake)

# The sections and values of a .reg text, without comments and blank lines.
function(reg_body text var)
  string(REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "(^|\n);[^\n]*" "" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n" text "${text}")
  string(STRIP "${text}" text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK})
file(COPY ${CATALOGUE} DESTINATION ${WORK})
get_filename_component(name ${CATALOGUE} NAME)
set(key "HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\MvfxCommandTest\\PlugIns")
file(READ ${CATALOGUE} text)
string(REPLACE "Morvanta Tech\\Cam\\" "Morvanta Tech\\MvfxCommandTest\\" text "${text}")
file(WRITE ${WORK}/${name} "${text}")

run(0 reg import ${name})
run(0 plugins list --product MvfxCommandTest)
if(NOT out MATCHES "4 plug-in\\(s\\), 0 skipped")
  message(FATAL_ERROR "mvfx plugins list:\n${out}")
endif()
run(0 reg export --utf8 ${key} exported.reg)
file(READ ${WORK}/exported.reg exported)
reg_body("${text}" want)
reg_body("${exported}" got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the export differs from the imported file:\n${got}\n---\n${want}")
endif()
run(0 plugins remove --product MvfxCommandTest --id 101)
run(0 plugins list --product MvfxCommandTest)
if(NOT out MATCHES "3 plug-in\\(s\\), 0 skipped")
  message(FATAL_ERROR "mvfx plugins list after remove:\n${out}")
endif()
