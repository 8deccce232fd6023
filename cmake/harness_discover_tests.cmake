# harness_discover_tests(<target>)
#
# Registers every case of a harness program as a CTest test of its own, named
# "<target>.<case>", in the spirit of gtest_discover_tests: after each build the program
# lists its cases (through the target's cross-compiling emulator, where there is one), and
# CTest reads the generated list when it runs. A case registered as ignored shows as
# skipped. Each test runs the program with `--exact <case> --test-threads 1`.
#
# Installed with the harness's package (harnessConfig.cmake includes it) and included by
# the project itself, so a consumer gets the same function from find_package(harness) as
# from add_subdirectory or FetchContent. The listing script is found beside this file.
function(harness_discover_tests target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "harness_discover_tests: ${target} is not a target")
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "program=$<TARGET_FILE:${target}>"
      -D "emulator=$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>"
      -D "prefix=${target}"
      -D "output=${list_file}"
      -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/harness_discover.cmake"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\nelse()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
