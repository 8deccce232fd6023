cmake_minimum_required(VERSION 3.25)
# Lists the cases of a harness program and writes CTest declarations for them.
# Run with -D program=... -D emulator=... -D prefix=... -D output=... -P this file.

function(list_cases out_var)
  execute_process(
    COMMAND ${emulator} "${program}" --list --format terse ${ARGN}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the cases of ${program} failed (${status}): ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.+): test$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

list_cases(all_cases)
list_cases(ignored_cases --ignored)

set(script "")
foreach(name IN LISTS all_cases)
  set(test_name "${prefix}.${name}")
  string(APPEND script
    "add_test([=[${test_name}]=] ${emulator} [=[${program}]=] --exact [=[${name}]=] --test-threads 1)\n")
  if(name IN_LIST ignored_cases)
    # The harness reports the case as ignored and succeeds; CTest shows it as skipped.
    string(APPEND script
      "set_tests_properties([=[${test_name}]=] PROPERTIES SKIP_REGULAR_EXPRESSION [=[ 1 ignored;]=])\n")
  endif()
endforeach()
file(WRITE "${output}" "${script}")
