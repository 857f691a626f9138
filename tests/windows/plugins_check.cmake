# mvfx plugins check on the system registry: the sample catalogue passes;
# a catalogue with one entry of each kind of failure reports each with its
# reason and still checks the entries after a crash and a hang; wrong command
# lines are usage errors:
#   cmake -DEMULATOR=wine -DMVFX=mvfx.exe -DCATALOGUE=plugins.reg -DWORK=dir -P plugins_check.cmake
include(${CMAKE_CURRENT_LIST_DIR}/mvfx_run.cmake)

# Fails unless the report's block of the entry (from "  <key>:" to the next
# entry) holds every fragment.
function(expect_block text key)
  string(REGEX MATCH "\n  ${key}:[^\n]*(\n    [^\n]*)*" block "${text}")
  if(block STREQUAL "")
    message(FATAL_ERROR "no entry ${key} in the report:\n${text}")
  endif()
  foreach(fragment ${ARGN})
    string(FIND "${block}" "${fragment}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${key}: no \"${fragment}\" in${block}")
    endif()
  endforeach()
  set(block "${block}" PARENT_SCOPE)
endfunction()

# A Windows path of a file of this machine (Wine's drive Z: is /).
function(windows_path path var)
  string(REPLACE "/" "\\" path "${path}")
  set(${var} "Z:${path}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(bin ${MVFX} DIRECTORY)

# The sample catalogue, under a product of this test.
file(READ ${CATALOGUE} text)
string(REPLACE "Morvanta Tech\\Cam\\" "Morvanta Tech\\WinCheckSample\\" text "${text}")
file(WRITE ${WORK}/sample.reg "${text}")
run(0 reg import sample.reg)
run(0 plugins check --product WinCheckSample)
expect_text("${out}" "4 plug-in(s): 4 passed, 0 failed")
if(NOT err STREQUAL "")
  message(FATAL_ERROR "the sample catalogue's check wrote to standard error:\n${err}")
endif()
foreach(sample "Mirror;Mirror" "Grayscale;Grayscale" "Tint;Tint" "HalfSize;Half size")
  list(GET sample 0 key)
  list(GET sample 1 name)
  expect_block("${out}" ${key} "entry point: found" "PIN_QUERY: accepted"
    "resource 0: \"${name}\"" "PIN_INIT: accepted, instance value 1" "PIN_UNINIT: accepted"
    "passed")
endforeach()

# One entry of each kind of failure. The first library is a copy of a sample
# in a folder whose name has a space (the child's command line quotes it);
# the second is a file that is no library.
file(MAKE_DIRECTORY "${WORK}/with space")
file(COPY_FILE ${bin}/MvMirror.dll "${WORK}/with space/Mirror Copy.dll")
windows_path("${WORK}/with space/Mirror Copy.dll" copy)
file(WRITE ${WORK}/NotALibrary.dll "this is text, not a module\n")
windows_path("${WORK}/NotALibrary.dll" text_file)
set(n 0)
foreach(entry "AMirror;${copy}" "Missing;MvNotInstalled.dll" "NotLib;${text_file}"
    "NoExport;PlugNoEntry.dll" "Refuses;PlugInitFails.dll" "Crashes;PlugCheckCrash.dll"
    "Faults;PlugCheckFault.dll" "Hangs;PlugCheckHang.dll" "ZMirror;MvMirror.dll")
  list(GET entry 0 key)
  list(GET entry 1 lib)
  math(EXPR n "${n} + 1")
  run(0 plugins add --product WinCheckFail --id ${n} --lib ${lib} --key ${key})
endforeach()
# An entry whose record says it is short, one whose value holds no more than
# the size (the rest reads as zeros: no library name), and a plug-in's
# settings key beside the entries (no "PlugInRegInfo" value), which is no
# failure.
file(WRITE ${WORK}/more.reg "Windows Registry Editor Version 5.00\n\n"
  "[HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\WinCheckFail\\PlugIns\\Short]\n"
  "\"PlugInRegInfo\"=hex:20,06,00,00\n\n"
  "[HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\WinCheckFail\\PlugIns\\Unnamed]\n"
  "\"PlugInRegInfo\"=hex:24,06,00,00\n\n"
  "[HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\WinCheckFail\\PlugIns\\MvMirror\\Settings]\n"
  "\"Mode\"=\"1\"\n")
run(0 reg import more.reg)

run(1 plugins check --product WinCheckFail --timeout 1)
expect_text("${err}" "9 of 11 plug-in(s) failed")
expect_text("${out}" "11 plug-in(s): 2 passed, 9 failed")
expect_block("${out}" AMirror "loaded: ${copy}\n" "PIN_UNINIT: accepted" "passed")
string(FIND "${block}" "loader:" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the loader's lines belong to failures:${block}")
endif()
expect_block("${out}" ZMirror "passed")  # checked after the crash and the hang
expect_block("${out}" Missing "not loaded: error 126 (ERROR_MOD_NOT_FOUND)" "not found" "FAILED")
expect_block("${out}" NotLib "not loaded: error 193" "not a library" "FAILED")
expect_block("${out}" NoExport "loaded: " "MvFxPlugInEntryPoint not exported (error 127, ERROR_PROC_NOT_FOUND)"
  "FAILED")
expect_block("${out}" Refuses "PIN_QUERY: accepted" "PIN_INIT: refused (1), instance value 0"
  "FAILED")
# abort() ends a Windows program with exit status 3.
expect_block("${out}" Crashes "PIN_QUERY: accepted" "ended with exit status 3 during PIN_INIT"
  "FAILED")
expect_block("${out}" Faults "PIN_QUERY: accepted"
  "crashed with exception 0xC0000005 (access violation) during PIN_INIT" "FAILED")
expect_block("${out}" Hangs "no answer within 1 s during PIN_QUERY; stopped" "FAILED")
expect_block("${out}" Short "skipped by the manager" "FAILED")
expect_block("${out}" Unnamed "id 0, library \n" "not loaded: error" "FAILED")
expect_block("${out}" MvMirror "settings key), not checked")

# An empty catalogue, and wrong command lines.
run(0 plugins check --product WinCheckNothing)
expect_text("${out}" "no plug-ins are installed for WinCheckNothing")
run(2 plugins check --product WinCheckSample --resource-ids 0,x)
run(2 plugins check --timeout 0)
