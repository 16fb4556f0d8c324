# Runs a test program under Wine with heap checking on and fails on any heap error
# or warning that Wine reports (Wine reports freeing a pointer it did not hand out,
# and freeing twice, as warnings). Arguments: -DEMULATOR=<wine runner> -DPROGRAM=<program>.
set(ENV{WINEDEBUG} "warn+heap")
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REGEX MATCHALL "[^\n]*(err|warn):heap[^\n]*" heap_errors "${output}\n${errors}")
if(heap_errors)
  list(LENGTH heap_errors count)
  if(count GREATER 10)
    list(SUBLIST heap_errors 0 10 heap_errors)
  endif()
  string(REPLACE ";" "\n" heap_errors "${heap_errors}")
  message(FATAL_ERROR "${count} heap reports, the first:\n${heap_errors}")
endif()
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "the program failed (${result}):\n${errors}")
endif()
