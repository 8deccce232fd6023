# The Debian package of the tool (`cpack -G DEB` in a build directory): the install
# component `tool` only, so that whatever else the project installs (other components)
# stays out of it. The version is the project's; the package revision is
# QH_DEBIAN_REVISION, which packaging/debian/changelog must name as well.
set(QH_DEBIAN_REVISION 1)
set(QH_DEBIAN_MAINTAINER "quorl maintainers <maintainers@users.noreply.c-seed-cf09c429.example>")

file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/debian/changelog" qh_changelog_head LIMIT_COUNT 1)
if(NOT qh_changelog_head MATCHES "^quorl \\(${PROJECT_VERSION}-${QH_DEBIAN_REVISION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog must start with the entry for "
                      "${PROJECT_VERSION}-${QH_DEBIAN_REVISION}, not: ${qh_changelog_head}")
endif()

set(CPACK_PACKAGE_NAME quorl)
set(CPACK_PACKAGE_VENDOR "quorl maintainers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QH_DEBIAN_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME quorl)
set(CPACK_DEBIAN_TOOL_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${QH_DEBIAN_REVISION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QH_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "file-based messages between cooperating agents
quorl (Riduviv quorl messaging) lets programs that work together, such as
shell-script agents, exchange messages through files: each agent owns an
identity with an inbox that the others drop messages into, and a listener
(quorl poll) reports what arrives, as text or as JSON lines.")
include(CPack)
