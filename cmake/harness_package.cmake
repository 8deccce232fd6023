# Installation of the harness as a CMake package, in the install component "harness":
#
#   cmake --install <build> --component harness --prefix <prefix>
#
# installs the harness's public headers, its libraries and the os/ library beneath them,
# harnessConfig.cmake with its version file and the exported targets harness::harness and
# harness::harness_main, and the discovery module (harness_discover_tests). Nothing of the
# tool, its handoff library or the tests belongs to this component.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(qh_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/harness")
# The headers a test file includes, and the os/ headers they include in turn (the child
# roles hand out an os::Command). The os/ headers go to an include root of their own, so
# the package adds nothing but "harness/..." and "os/..." to a consumer's include path.
set(qh_package_headers harness/check.hpp harness/harness.hpp harness/registry.hpp
    harness/short_names.hpp harness/source_location.hpp harness/test_case.hpp
    harness/value_text.hpp)
set(qh_package_os_headers os/bytes.hpp os/error.hpp os/handle.hpp os/process.hpp)
set(qh_package_os_include_dir "${CMAKE_INSTALL_INCLUDEDIR}/harness/deps")

# A header that includes one of the project's headers the package does not install would
# break every consumer; stop here instead.
foreach(header IN LISTS qh_package_headers qh_package_os_headers)
  file(STRINGS "${PROJECT_SOURCE_DIR}/${header}" includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT included IN_LIST qh_package_headers AND NOT included IN_LIST qh_package_os_headers)
      message(FATAL_ERROR "${header} includes ${included}, which the harness's package does not "
                          "install: add it to the lists in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endforeach()

install(TARGETS harness harness_main EXPORT harness_targets COMPONENT harness
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(TARGETS os EXPORT harness_targets COMPONENT harness
        INCLUDES DESTINATION "${qh_package_os_include_dir}")
install(FILES ${qh_package_headers} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/harness"
        COMPONENT harness)
install(FILES ${qh_package_os_headers} DESTINATION "${qh_package_os_include_dir}/os"
        COMPONENT harness)

install(EXPORT harness_targets NAMESPACE harness:: FILE harnessTargets.cmake
        DESTINATION "${qh_package_dir}" COMPONENT harness)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/harnessConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/harnessConfig.cmake" INSTALL_DESTINATION "${qh_package_dir}")
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/harnessConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/harnessConfig.cmake"
              "${PROJECT_BINARY_DIR}/harnessConfigVersion.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/harness_discover_tests.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/harness_discover.cmake"
        DESTINATION "${qh_package_dir}" COMPONENT harness)
