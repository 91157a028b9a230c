# `make package` (the CPack target "package"): one Debian package per component described by
# kelmora_debian_package() (packaging/debian.cmake), each <name>_<version>_amd64.deb in the
# build folder. Their dependencies on libraries are found by dpkg-shlibdeps from the installed
# binaries; the relations named in each description are added to them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR "The Kelmora developers")
set(CPACK_PACKAGE_CONTACT "${KELMORA_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# All packages come from one source, whose changelog each carries.
set(CPACK_DEBIAN_PACKAGE_SOURCE kelmora)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KELMORA_HOMEPAGE}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
# The tests and benchmarks install nothing; every package is a described component.
kelmora_debian_cpack_settings()
# The component's shared library: its package's shlibs file (dpkg-shlibdeps gives the program
# and the plugin their dependency on it from the one beside the built library) and the trigger
# that refreshes the dynamic linker's cache.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KELMORA_LINTREX_SHLIBS_DIR})
set(CPACK_DEBIAN_LINTREX_PACKAGE_CONTROL_EXTRA ${KELMORA_LINTREX_CONTROL_EXTRA})
# Control files get the modes Debian wants (0644) whatever the checkout's umask gave them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# What the packages hold, and nothing else (no tests, benchmarks or fuzzers): make package
# builds this target and then runs cpack, whose install step builds nothing more.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(packaged)
add_dependencies(packaged kelmora kelmora-devsim kelmora_lintrex kelmora_install_files
                 kelmora_debian_docs)
foreach(optional lintrexplugin kelmora_api_docs)
  if(TARGET ${optional})
    add_dependencies(packaged ${optional})
  endif()
endforeach()
