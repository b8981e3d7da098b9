# Release packages, one kind a build: on Linux the .deb of subsetmax, for
# Windows the zip of subsetmax.exe, for macOS the tarball of harborstub's
# universal file (its signed x86-64 and arm64 images). `cpack` in the build tree makes it; scripts/package.sh
# makes and checks all three.
include(GNUInstallDirs)
set(CPACK_PACKAGE_VENDOR "The subsetmax and harborstub authors")
# (PACKAGE_MAINTAINER and PACKAGE_HOMEPAGE: the top-level CMakeLists.txt.)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(APPLE)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_NAME harborstub)
  set(CPACK_PACKAGE_FILE_NAME harborstub-${PROJECT_VERSION}-macos-universal)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-macos.txt DESTINATION . RENAME README.txt)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME subsetmax)
  set(CPACK_PACKAGE_FILE_NAME subsetmax-${PROJECT_VERSION}-win32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  # Windows line ends, so Notepad's older versions show it as lines too.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME subsetmax)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
  if(PACKAGE_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PACKAGE_HOMEPAGE}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  # The architecture built for, not the one building; a cross build cannot
  # run dpkg-shlibdeps on the target's C library, and the program needs no
  # other (the C++ runtime is linked in): the C library its symbols need.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "largest total value of items that pass a capacity test")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "subsetmax reads a count and that many pairs of 32-bit integers (a load and
a value) and prints the largest total value over all combinations of the
items that pass its capacity test, in one pass and little memory. An
exhaustive search over every combination is kept as a reference mode.")
  set(CPACK_STRIP_FILES ON)
  # Debian keeps a package's licence and history beside its documentation.
  set(_doc ${CMAKE_INSTALL_DATADIR}/doc/subsetmax)
  add_custom_command(OUTPUT changelog.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
  add_custom_target(subsetmax_changelog ALL DEPENDS changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${_doc})
endif()

include(CPack)
