# qh_public_headers(<target> [INTERNAL <headers...>])
#
# Puts the headers of the calling directory on <target>'s public include path, as
# "<directory>/<header>" (for example "os/file.hpp"), except the INTERNAL ones. The public
# path is a tree of links in the build directory that holds public headers only, so code
# outside a library cannot include what the library keeps to itself; the library's own
# sources and tests include an internal header by its bare name ("process_platform.hpp"),
# which the compiler finds beside the including file.
set(QH_PUBLIC_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")

function(qh_public_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "INTERNAL")
  file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.hpp")
  foreach(header IN LISTS arg_INTERNAL)
    if(NOT header IN_LIST headers)
      message(FATAL_ERROR "${dir}: ${header} is listed as internal but does not exist")
    endif()
  endforeach()
  if(arg_INTERNAL)
    list(REMOVE_ITEM headers ${arg_INTERNAL})
  endif()
  # Made anew at each configure, so a header that became internal or was removed is gone.
  file(REMOVE_RECURSE "${QH_PUBLIC_INCLUDE_DIR}/${dir}")
  file(MAKE_DIRECTORY "${QH_PUBLIC_INCLUDE_DIR}/${dir}")
  foreach(header IN LISTS headers)
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}"
         "${QH_PUBLIC_INCLUDE_DIR}/${dir}/${header}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${QH_PUBLIC_INCLUDE_DIR}>")
endfunction()
