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
# One package per component: the programs in "kelmora"; the Qt Designer plugin, where it is
# built, in "kelmora-designer-plugin", so a bench user's install does not pull in Designer's
# libraries. The tests and benchmarks install nothing.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL kelmora)
set(CPACK_DEBIAN_KELMORA_PACKAGE_NAME kelmora)
set(CPACK_DEBIAN_KELMORA_FILE_NAME DEB-DEFAULT)
set(CPACK_COMPONENT_KELMORA_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The component's shared library in "libkelmora-lintrex0" (named for its SONAME, so a future
# libkelmora-lintrex1 can be installed beside it), its development files in
# "libkelmora-lintrex-dev". The program and the plugin find their dependency on the library
# through dpkg-shlibdeps, from the shlibs file beside the built library.
list(APPEND CPACK_COMPONENTS_ALL lintrex lintrexdev)
# The Debian version CPack gives the packages, for the development package's exact dependency.
set(kelmora_deb_version ${PROJECT_VERSION})
if(CPACK_DEBIAN_PACKAGE_RELEASE)
  string(APPEND kelmora_deb_version "-${CPACK_DEBIAN_PACKAGE_RELEASE}")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KELMORA_LINTREX_SHLIBS_DIR})
set(CPACK_DEBIAN_LINTREX_PACKAGE_NAME ${KELMORA_LINTREX_PACKAGE})
set(CPACK_DEBIAN_LINTREX_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LINTREX_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LINTREX_PACKAGE_RECOMMENDS "")
set(CPACK_DEBIAN_LINTREX_PACKAGE_CONTROL_EXTRA ${KELMORA_LINTREX_CONTROL_EXTRA})
set(CPACK_COMPONENT_LINTREX_DESCRIPTION
    "The serial port component TLintrex of Kelmora for Qt 6 programs: the
component with its receive and transmit threads and its port settings
dialog, and the holder widget that places it on a form designed in Qt
Designer.")
set(CPACK_DEBIAN_LINTREXDEV_PACKAGE_NAME libkelmora-lintrex-dev)
set(CPACK_DEBIAN_LINTREXDEV_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LINTREXDEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LINTREXDEV_PACKAGE_RECOMMENDS "")
set(CPACK_DEBIAN_LINTREXDEV_PACKAGE_DEPENDS
    "${KELMORA_LINTREX_PACKAGE} (= ${kelmora_deb_version}), qt6-base-dev")
set(CPACK_COMPONENT_LINTREXDEV_DESCRIPTION
    "The development files of Kelmora's serial port component TLintrex: the
headers (kelmora/lintrexholder.h, kelmora/Lintrex.h,
kelmora/lintrexnotify.h), the CMake package KelmoraLintrex with the
target Kelmora::Lintrex, and the pkg-config file kelmora-lintrex.")

if(TARGET lintrexplugin)
  list(APPEND CPACK_COMPONENTS_ALL designer)
  set(CPACK_DEBIAN_DESIGNER_PACKAGE_NAME kelmora-designer-plugin)
  set(CPACK_DEBIAN_DESIGNER_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_DESIGNER_PACKAGE_SECTION devel)
  set(CPACK_COMPONENT_DESIGNER_DESCRIPTION
      "The Qt Designer plugin of Kelmora's serial component: TLintrexHolder on the widget box \
page Kelmora, with an editor that runs the port settings dialog.")
endif()
include(CPack)
