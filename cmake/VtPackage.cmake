# The Debian package (cpack -G DEB, or the "package" workflow preset): the
# install tree under /usr, dependencies read from what the files link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vtlauncher)
set(CPACK_PACKAGE_VENDOR "vtlauncher developers")
set(CPACK_PACKAGE_CONTACT "vtlauncher developers <vtlauncher@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Java launcher with a JVMTI analysis agent and a snapshot reader")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvtutil.so is the package's own: dpkg-shlibdeps finds it beside the tools.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VT_INSTALL_TOOLDIR})
# The agent runs inside a VM the user chooses; any JDK serves.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-jdk-headless | java-sdk-headless")
# Binaries go in stripped, as in every Debian package.
set(CPACK_STRIP_FILES ON)
include(CPack)
