# The Debian package: `cpack -G DEB` in a build folder writes perchly_<version>_<arch>.deb with
# everything `cmake --install` puts under /usr. Library dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME perchly)
set(CPACK_PACKAGE_VENDOR Vantrelso)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Perchly developers <developers@perchly.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file browser for cloud accounts and local folders")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Perchly shows Google Drive accounts, Dropbox accounts and folders of the\n\
computer in a single tree in one window. Files can be browsed, searched,\n\
renamed, trashed, shared, downloaded and uploaded, and moved between\n\
accounts and other programs by drag and drop, while transfers run in\n\
background queues with their progress on the rows.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://perchly.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window system plugins and SVG images of the toolkit, which the linker cannot see, and the
# icon theme; recommended: the Secret Service for account tokens, xdg-open for opening files.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "hicolor-icon-theme, libqt6svg6, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
include(CPack)
