include("${CMAKE_CURRENT_LIST_DIR}/harness_discover_tests.cmake")

# qh_add_unit_tests(<target> SOURCES <files...> LIBRARIES <libs...>)
#
# Builds a unit-test program from the given *_test.cpp files, with harness/test_main.cpp
# as its entry, and registers each of its cases with CTest as a test of its own
# ("<target>.<case>", harness_discover_tests), so a CI page names the case that failed.
function(qh_add_unit_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE harness_main ${arg_LIBRARIES} qh_warnings)
  harness_discover_tests(${target})
endfunction()
