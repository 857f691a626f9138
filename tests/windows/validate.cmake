# mvfx validate under Wine: a sample passes level 2; a plug-in that crashes on
# its third frame, one that never returns from a frame, one that writes past
# the frame, one that reads before it and one that leaks a handle per init
# fail the tests of their fault, each in its own process; each other faulty
# plug-in fails at level 2 exactly the tests of its fault, and a slow one
# only warns; mvfx run names the plug-in that crashes in its frame call:
#   cmake -DEMULATOR=wine -DMVFX=mvfx.exe -DWORK=dir -P validate.cmake
include(${CMAKE_CURRENT_LIST_DIR}/mvfx_run.cmake)

# The result line of each test named, as "  <name>  <result>".
function(expect_results text)
  foreach(pair ${ARGN})
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 result)
    if(NOT text MATCHES "\n  ${name} +${result}\n")
      message(FATAL_ERROR "${name} is not ${result} in:\n${text}")
    endif()
  endforeach()
endfunction()

# At level 2 exactly the tests named fail, and exactly the tests named warn.
function(expect_level2 lib want_failed want_warned)
  execute_process(COMMAND ${EMULATOR} ${MVFX} validate ${lib} --level 2 WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(want_rc 0)
  if(want_failed)
    set(want_rc 1)
  endif()
  if(NOT rc EQUAL want_rc)
    message(FATAL_ERROR "validate ${lib}: exit ${rc}, not ${want_rc}:\n${text}${err}")
  endif()
  string(REGEX MATCHALL "\n  [a-z-]+ +(passed|failed|warning|skipped)" lines "${text}")
  set(got_failed "")
  set(got_warned "")
  foreach(line ${lines})
    string(REGEX MATCH "([a-z-]+) +([a-z]+)" pair "${line}")
    if(CMAKE_MATCH_2 STREQUAL "failed")
      list(APPEND got_failed ${CMAKE_MATCH_1})
    elseif(CMAKE_MATCH_2 STREQUAL "warning")
      list(APPEND got_warned ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT "${got_failed}" STREQUAL "${want_failed}" OR
     NOT "${got_warned}" STREQUAL "${want_warned}")
    message(FATAL_ERROR "validate ${lib}: failed [${got_failed}] warned [${got_warned}], not "
      "[${want_failed}] [${want_warned}]:\n${text}")
  endif()
  set(out "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

run(0 validate MvTint.dll --level 2)
expect_text("${out}" "12 test(s): 0 failed")

run(1 validate PlugFault_crash.dll --only query,frame-bounds,stream)
expect_results("${out}" query:passed frame-bounds:failed stream:failed)
expect_text("${out}" "crashed with exception 0xC0000005 (access violation) during PIN_PROCESS_FRAME (frame thread, 640x480)")
expect_text("${out}" "in or after frame 3 of the process")
expect_text("${out}" "at PlugFault_crash.dll+0x")
expect_text("${out}" "during PIN_PROCESS_FRAME of plug-in 1 (PlugFault_crash.dll)")

run(1 validate PlugFault_hang.dll --only lifecycle,timing --timeout 3)
expect_results("${out}" lifecycle:passed timing:failed)
expect_text("${out}" "no answer within 3 s during PIN_PROCESS_FRAME (frame thread, 640x480); stopped")

run(1 validate PlugFault_writepast.dll --only frame-bounds,frame-size)
expect_results("${out}" frame-bounds:failed frame-size:passed)
expect_text("${out}" "PIN_PROCESS_FRAME at 640x480: write at offset 921600, 0 byte(s) past the end of a 921600-byte frame")

run(1 validate PlugFault_readbefore.dll --only frame-bounds)
expect_text("${out}" "PIN_PROCESS_FRAME at 640x480: read at offset -1, 1 byte(s) before the frame")

run(1 validate PlugFault_leakhandle.dll --only leaks,lifecycle)
expect_results("${out}" leaks:failed lifecycle:passed)
expect_text("${out}" "handles ")

# The faults that the process's counts, the validator's registry service and
# the report of a child's end show the same way on Windows.
expect_level2(PlugFault_slow.dll "" timing)
expect_text("${out}" "the median is over the budget")
expect_level2(PlugFault_wrongsize.dll frame-size "")
expect_text("${out}" "the plug-in changed the frame record's size, capacity or buffer address")
expect_level2(PlugFault_wrongthread.dll threads "")
expect_text("${out}" "on a thread that was in no message")
expect_level2(PlugFault_leakthread.dll leaks "")
expect_text("${out}" "threads ")
expect_level2(PlugFault_lostsetting.dll settings "")
expect_text("${out}" "was lost after a reset of the plug-in while it was not initialised")
# The exception ends the child through the C++ runtime's terminate, which
# the report names by the exit status and the message in progress.
expect_level2(PlugFault_throw.dll query "")
expect_text("${out}" "during PIN_GET_RESOURCE (host thread)")
expect_level2(PlugFault_crashresized.dll stream "")
expect_text("${out}" "during PIN_PROCESS_FRAME of plug-in 1 (PlugFault_crashresized.dll)")

# The scratch registry is gone after the run, and the user's was not touched.
execute_process(COMMAND ${EMULATOR} reg query "HKCU\\Software" OUTPUT_VARIABLE keys ERROR_QUIET)
if(keys MATCHES "mvfx-validate-")
  message(FATAL_ERROR "a scratch registry key was left behind:\n${keys}")
endif()

# mvfx run with the crashing plug-in in a product of this test.
run(0 plugins add --product WinValidateRun --id 5 --lib PlugFault_crash.dll --category 2)
execute_process(COMMAND ${EMULATOR} ${MVFX} run --product WinValidateRun --seconds 5
  WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
expect_text("${err}" "mvfx run: plug-in 5 (PlugFault_crash.dll) in PIN_PROCESS_FRAME crashed with exception 0xC0000005")
run(0 plugins remove --product WinValidateRun --id 5)
