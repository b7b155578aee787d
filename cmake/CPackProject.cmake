# Read by cpack for each generator, after `cpack -D` values are set
# (scripts/package.sh names the package after its project).
# The archive unpacks into one folder named like the archive; the .deb puts
# the same folder under /opt.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_GAME_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
set(CPACK_ARCHIVE_DEBUG_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-debug")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/opt/${CPACK_PACKAGE_NAME}")
  set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "${CPACK_PACKAGE_NAME}-game (= ${CPACK_PACKAGE_VERSION})")
endif()
