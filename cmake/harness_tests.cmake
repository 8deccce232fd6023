# qh_add_unit_tests(<target> SOURCES <files...> LIBRARIES <libs...>)
#
# Builds a unit-test program from the given *_test.cpp files, with harness/test_main.cpp
# as its entry, and registers it with CTest. The program runs every case it registers.
function(qh_add_unit_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE harness_main ${arg_LIBRARIES} qh_warnings)
  add_test(NAME ${target} COMMAND ${target})
endfunction()

# qh_discover_tests(<target>)
#
# Registers every case of a harness program as a CTest test of its own, named
# "<target>.<case>", in the spirit of gtest_discover_tests: after each build the program
# lists its cases (through the cross-compiling emulator, where there is one), and CTest
# reads the generated list when it runs. A case registered as ignored shows as skipped.
function(qh_discover_tests target)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "program=$<TARGET_FILE:${target}>"
      -D "emulator=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -D "prefix=${target}"
      -D "output=${list_file}"
      -P "${PROJECT_SOURCE_DIR}/cmake/harness_discover.cmake"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\nelse()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
