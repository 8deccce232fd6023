include("${CMAKE_CURRENT_LIST_DIR}/harness_discover_tests.cmake")

# qh_add_unit_tests(<target> SOURCES <files...> LIBRARIES <libs...>)
#
# Builds a unit-test program from the given *_test.cpp files, with harness/test_main.cpp
# as its entry, and registers each of its cases with CTest as a test of its own
# ("<target>.<case>", harness_discover_tests), so a CI page names the case that failed.
#
# With QH_CTEST_PER_CASE off (the sanitizer presets, where every start of a program costs
# the sanitizer's own start-up), each program is one CTest test instead, which runs all of
# its cases on its own worker threads.
option(QH_CTEST_PER_CASE "Register each case of a unit-test program as a CTest test" ON)
function(qh_add_unit_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE harness_main ${arg_LIBRARIES} qh_warnings)
  if(QH_CTEST_PER_CASE)
    harness_discover_tests(${target})
  else()
    add_test(NAME ${target} COMMAND ${target})
  endif()
endfunction()
