# mvfx.exe on the system registry: imports the sample catalogue with
# `mvfx reg import`, lists it with `mvfx plugins list` and exports it again
# with `mvfx reg export`, which must give the installer's file back:
#   cmake -DEMULATOR=wine -DMVFX=mvfx.exe -DCATALOGUE=plugins.reg -DWORK=dir -P mvfx_command.cmake
function(run)
  execute_process(COMMAND ${EMULATOR} ${MVFX} ${ARGN} WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mvfx ${ARGN}: exit ${rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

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

run(reg import ${name})
run(plugins list --product MvfxCommandTest)
if(NOT out MATCHES "4 plug-in\\(s\\), 0 skipped")
  message(FATAL_ERROR "mvfx plugins list:\n${out}")
endif()
run(reg export --utf8 ${key} exported.reg)
file(READ ${WORK}/exported.reg exported)
reg_body("${text}" want)
reg_body("${exported}" got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the export differs from the imported file:\n${got}\n---\n${want}")
endif()
run(plugins remove --product MvfxCommandTest --id 101)
run(plugins list --product MvfxCommandTest)
if(NOT out MATCHES "3 plug-in\\(s\\), 0 skipped")
  message(FATAL_ERROR "mvfx plugins list after remove:\n${out}")
endif()
