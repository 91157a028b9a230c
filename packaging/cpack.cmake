# `make package` (the CPack target "package"): kelmora_<version>_amd64.deb. Its dependencies
# are found by dpkg-shlibdeps from the installed binaries; the CJK font that the Chinese
# captions need is recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR "Kelmora developers")
set(CPACK_PACKAGE_CONTACT "Kelmora developers <kelmora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial command panel: 50 buttons that each send a command byte")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelmora drives a device on a serial port by single command bytes: 20 push buttons and 30 \
toggle buttons, each with an editable caption and command, a port settings dialog and a \
display of the last byte received.
Includes kelmora-devsim, a simulated serial device on a \
pseudo-terminal for trying it without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KELMORA_HOMEPAGE}")
# The tests and benchmarks install nothing; only the programs' component goes in.
set(CPACK_COMPONENTS_ALL kelmora)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
