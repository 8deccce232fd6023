include("${CMAKE_CURRENT_LIST_DIR}/harness_discover_tests.cmake")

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
