# The Debian package of the two programs. In a configured build directory,
#   cpack --config CPackConfig.cmake
# makes travine-adapters_<version>_<arch>.deb: quillmark and vextrel-capture in /usr/bin (the install
# rules in adapters/*/CMakeLists.txt), with the library packages they link (libcurl, RE2, fmt, the C++
# runtime) as dependencies, found by dpkg-shlibdeps. Build it from a Release build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME travine-adapters)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Travine CI adapters: quillmark and vextrel-capture")
set(CPACK_PACKAGE_DESCRIPTION
    "quillmark turns issues found by earlier pipeline stages into GitHub pull-request comments
and reconciles the comments of its earlier runs. vextrel-capture runs the Vextrel analysis
tool around a build, relays its output into its log and records what it produced.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Travine adapter maintainers <adapters@travine.invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
