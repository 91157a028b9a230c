# Run by CPack on every package it built: finishes each one as Debian's own tools would, where
# CPack's Debian generator cannot.
# - Multi-Arch: the field of the packages that name one (kelmora_debian_package MULTI_ARCH).
# - No maintainer scripts that only call ldconfig: CPack writes them for every library under
#   /usr/lib, but the package's ldconfig trigger does that work, and a postrm would keep the
#   package in dpkg's state "rc" (config-files) after apt-get remove.
# - symbols: dpkg-gensymbols checks the package's libraries against the template in the source
#   tree and writes the control file; a symbol removed under the same SONAME fails the build.
# Each package is unpacked, changed and packed again with dpkg-deb.
cmake_policy(VERSION 3.20)
function(kelmora_value_for out name list)
  set(found "")
  foreach(entry IN LISTS list)
    if(entry MATCHES "^${name}=(.*)$")
      set(found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(kelmora_check status what)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}")
  endif()
endfunction()

# The script CPack writes, whitespace folded: `ldconfig` when configured or removed, nothing else.
function(kelmora_is_ldconfig_only out script)
  file(READ "${script}" text)
  string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  set(${out} FALSE PARENT_SCOPE)
  if(text MATCHES [[^#!/bin/sh set -e if \[ "\$1" = "(configure|remove)" \]; then ldconfig fi$]])
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(kelmora_symbols raw name template version)
  file(STRINGS "${template}" header LIMIT_COUNT 1 REGEX "^[^# ]")
  string(REGEX REPLACE " .*" "" wanted "${header}")
  file(GLOB_RECURSE libraries "${raw}/usr/lib/*.so.*")
  set(sonames)
  foreach(library IN LISTS libraries)
    if(NOT IS_SYMLINK "${library}")
      execute_process(COMMAND readelf -d "${library}" OUTPUT_VARIABLE dynamic)
      if(dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
        list(APPEND sonames "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  if(NOT wanted IN_LIST sonames)
    message(FATAL_ERROR "${template} describes ${wanted}, but ${name} holds ${sonames}: after "
                        "a new SONAME, regenerate it (make symbols)")
  endif()
  # Check level 1: a symbol that went away fails; new ones are added with this version.
  execute_process(COMMAND dpkg-gensymbols -c1 -p${name} -P${raw} -v${version} -I${template}
                          -O${raw}/DEBIAN/symbols
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  kelmora_check("${status}" "dpkg-gensymbols ${name}: symbols went away under the same SONAME \
(raise the major version, DEVELOPERS.md):\n${report}")
  if(report MATCHES "\n\\+")
    message(STATUS "${name}: new symbols, not yet in ${template} (make symbols):\n${report}")
  endif()
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb -f "${deb}" Package OUTPUT_VARIABLE name
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(raw "${CPACK_TOPLEVEL_DIRECTORY}/finish/${name}")
  file(REMOVE_RECURSE "${raw}")
  file(MAKE_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/finish")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${raw}" RESULT_VARIABLE status)
  kelmora_check("${status}" "dpkg-deb -R ${deb} failed")

  kelmora_value_for(multi_arch "${name}" "${CPACK_KELMORA_MULTI_ARCH}")
  if(multi_arch)
    file(READ "${raw}/DEBIAN/control" control)
    string(REGEX REPLACE "(Architecture: [^\n]*\n)" "\\1Multi-Arch: ${multi_arch}\n" control
                         "${control}")
    file(WRITE "${raw}/DEBIAN/control" "${control}")
  endif()

  foreach(script postinst postrm)
    if(EXISTS "${raw}/DEBIAN/${script}")
      kelmora_is_ldconfig_only(redundant "${raw}/DEBIAN/${script}")
      if(redundant)
        file(REMOVE "${raw}/DEBIAN/${script}")
      endif()
    endif()
  endforeach()

  kelmora_value_for(template "${name}" "${CPACK_KELMORA_SYMBOLS}")
  if(template)
    kelmora_symbols("${raw}" "${name}" "${template}" "${CPACK_PACKAGE_VERSION}")
  endif()

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${raw}" "${deb}"
                  RESULT_VARIABLE status OUTPUT_QUIET)
  kelmora_check("${status}" "dpkg-deb --build ${raw} failed")
endforeach()
