# run(want_rc args...): mvfx.exe under the emulator with the arguments, in
# the script's work folder; fails unless it exits with want_rc. Leaves its
# standard output and error, without carriage returns, in out and err.
# Included by the scripts that drive mvfx.exe (EMULATOR, MVFX, WORK).
function(run want_rc)
  execute_process(COMMAND ${EMULATOR} ${MVFX} ${ARGN} WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  if(NOT rc EQUAL want_rc)
    message(FATAL_ERROR "mvfx ${ARGN}: exit ${rc}, expected ${want_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# expect_text(text fragment): fails unless the text holds the fragment.
function(expect_text text fragment)
  string(FIND "${text}" "${fragment}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no \"${fragment}\" in:\n${text}")
  endif()
endfunction()
