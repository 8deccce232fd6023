# nlohmann json for a cross build: the build machine's header-only package, through an
# include directory that holds the json headers and nothing else. (The build machine's
# /usr/include as an include directory would put its C library headers in front of the
# target's.)
find_path(QH_HOST_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
          PATHS /usr/include /usr/local/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QH_HOST_NLOHMANN_JSON_INCLUDE)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "nlohmann/json.hpp not found on the build machine")
  return()
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_qh_json_include ${CMAKE_BINARY_DIR}/host-json-include)
  file(MAKE_DIRECTORY ${_qh_json_include})
  file(CREATE_LINK ${QH_HOST_NLOHMANN_JSON_INCLUDE}/nlohmann ${_qh_json_include}/nlohmann
       SYMBOLIC COPY_ON_ERROR)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${_qh_json_include})
  unset(_qh_json_include)
endif()
set(nlohmann_json_FOUND TRUE)
