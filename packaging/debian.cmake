# What every Debian package of the project carries, for any number of packages: one call of
# kelmora_debian_package() per install component, anywhere in the tree, describes its package
# and installs its copyright file and changelog; packaging/cpack.cmake turns the calls into
# CPack's settings (kelmora_debian_cpack_settings) and strips the binaries of every package
# as Debian does (debian/strip.cmake).
#
#   kelmora_debian_package(<component> NAME <package> SECTION <section>
#     SUMMARY <synopsis, at most 80 columns, no full stop>
#     DESCRIPTION <paragraph> [<paragraph>...]      # wrapped to 79 columns here; without
#                                                   # semicolons or double quotes, which
#                                                   # CPack's control file writer mangles
#     [DEPENDS <package (relation)>...] [RECOMMENDS <package>...] [ENHANCES <package>...]
#     [ARCHITECTURE all]                            # for a package without binaries
#     [MULTI_ARCH same|foreign]                     # Debian's Multi-Arch field
#     [SYMBOLS <symbols file>])                     # dpkg-gensymbols' template, checked
#                                                   # against the package's libraries
#
# Depends adds to what dpkg-shlibdeps finds from the package's binaries.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(KELMORA_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(KELMORA_HOMEPAGE "https://example.org/kelmora" CACHE STRING
    "The project's home page, named in the packages and the AppStream metadata")
set(KELMORA_CONTACT "Kelmora developers <kelmora@example.org>" CACHE STRING
    "The packages' maintainer, named in their control files, copyright files and changelogs")

# `text` wrapped into lines of at most `width` characters, joined by newlines.
function(kelmora_debian_wrap out width text)
  string(REGEX REPLACE "[ \t\n]+" ";" words "${text}")
  set(lines)
  set(line "")
  foreach(word IN LISTS words)
    if(line STREQUAL "")
      set(line "${word}")
    else()
      string(LENGTH "${line} ${word}" length)
      if(length GREATER width)
        list(APPEND lines "${line}")
        set(line "${word}")
      else()
        string(APPEND line " ${word}")
      endif()
    endif()
  endforeach()
  if(NOT line STREQUAL "")
    list(APPEND lines "${line}")
  endif()
  list(JOIN lines "\n" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# The changelog and copyright file of the packages, made once for all of them.
function(_kelmora_debian_docs)
  get_property(done GLOBAL PROPERTY KELMORA_DEBIAN_DOCS)
  if(done)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/debian-docs)
  configure_file(${KELMORA_DEBIAN_DIR}/copyright.in ${dir}/copyright @ONLY)
  configure_file(${KELMORA_DEBIAN_DIR}/changelog.in ${dir}/changelog @ONLY)
  # Compressed as Debian does: best compression, no name or time stamp, so the same sources
  # give the same file.
  add_custom_command(OUTPUT ${dir}/changelog.gz
    COMMAND gzip -9 -n -c ${dir}/changelog > ${dir}/changelog.gz
    DEPENDS ${dir}/changelog
    VERBATIM)
  add_custom_target(kelmora_debian_docs ALL DEPENDS ${dir}/changelog.gz)
  set_property(GLOBAL PROPERTY KELMORA_DEBIAN_DOCS ${dir})
endfunction()

function(kelmora_debian_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;SECTION;SUMMARY;ARCHITECTURE;MULTI_ARCH;SYMBOLS"
                        "DESCRIPTION;DEPENDS;RECOMMENDS;ENHANCES")
  foreach(required NAME SECTION SUMMARY DESCRIPTION)
    if(NOT arg_${required})
      message(FATAL_ERROR "kelmora_debian_package(${component}): ${required} is missing")
    endif()
  endforeach()
  if("${arg_SUMMARY}${arg_DESCRIPTION}" MATCHES "\"")
    message(FATAL_ERROR "kelmora_debian_package(${component}): no double quotes in the texts")
  endif()
  string(LENGTH "${arg_SUMMARY}" length)
  if(length GREATER 80 OR arg_SUMMARY MATCHES "\\.$")
    message(FATAL_ERROR "kelmora_debian_package(${component}): the summary is a phrase of at "
                        "most 80 columns without a full stop")
  endif()

  # The extended description: paragraphs wrapped for an 80-column control field (CPack indents
  # each line by one space and turns the empty line between paragraphs into " .").
  set(paragraphs)
  foreach(paragraph IN LISTS arg_DESCRIPTION)
    kelmora_debian_wrap(wrapped 79 "${paragraph}")
    list(APPEND paragraphs "${wrapped}")
  endforeach()
  list(JOIN paragraphs "\n\n" body)

  string(TOUPPER "${component}" key)
  set_property(GLOBAL APPEND PROPERTY KELMORA_DEBIAN_COMPONENTS ${component})
  set_property(GLOBAL PROPERTY KELMORA_DEBIAN_${key}_NAME "${arg_NAME}")
  set_property(GLOBAL PROPERTY KELMORA_DEBIAN_${key}_SECTION "${arg_SECTION}")
  set_property(GLOBAL PROPERTY KELMORA_DEBIAN_${key}_DESCRIPTION "${arg_SUMMARY}\n${body}")
  foreach(field DEPENDS RECOMMENDS ENHANCES ARCHITECTURE)
    list(JOIN arg_${field} ", " value)
    set_property(GLOBAL PROPERTY KELMORA_DEBIAN_${key}_${field} "${value}")
  endforeach()
  # CPack's Debian generator writes neither field: packaging/debian/finish.cmake adds them.
  if(arg_MULTI_ARCH)
    set_property(GLOBAL APPEND PROPERTY KELMORA_DEBIAN_MULTI_ARCH "${arg_NAME}=${arg_MULTI_ARCH}")
  endif()
  if(arg_SYMBOLS)
    set_property(GLOBAL APPEND PROPERTY KELMORA_DEBIAN_SYMBOLS "${arg_NAME}=${arg_SYMBOLS}")
  endif()

  _kelmora_debian_docs()
  get_property(dir GLOBAL PROPERTY KELMORA_DEBIAN_DOCS)
  install(FILES ${dir}/copyright ${dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${arg_NAME} COMPONENT ${component})
endfunction()

# CPack's settings for every package described so far; a macro, so that they land in the scope
# that includes CPack.
macro(kelmora_debian_cpack_settings)
  get_property(_kelmora_components GLOBAL PROPERTY KELMORA_DEBIAN_COMPONENTS)
  set(CPACK_COMPONENTS_ALL ${_kelmora_components})
  foreach(_kelmora_component IN LISTS _kelmora_components)
    string(TOUPPER "${_kelmora_component}" _kelmora_key)
    get_property(CPACK_DEBIAN_${_kelmora_key}_PACKAGE_NAME GLOBAL
                 PROPERTY KELMORA_DEBIAN_${_kelmora_key}_NAME)
    set(CPACK_DEBIAN_${_kelmora_key}_FILE_NAME DEB-DEFAULT)
    get_property(CPACK_DEBIAN_${_kelmora_key}_PACKAGE_SECTION GLOBAL
                 PROPERTY KELMORA_DEBIAN_${_kelmora_key}_SECTION)
    get_property(CPACK_DEBIAN_${_kelmora_key}_DESCRIPTION GLOBAL
                 PROPERTY KELMORA_DEBIAN_${_kelmora_key}_DESCRIPTION)
    foreach(_kelmora_field DEPENDS RECOMMENDS ENHANCES ARCHITECTURE)
      get_property(CPACK_DEBIAN_${_kelmora_key}_PACKAGE_${_kelmora_field} GLOBAL
                   PROPERTY KELMORA_DEBIAN_${_kelmora_key}_${_kelmora_field})
    endforeach()
  endforeach()
  get_property(CPACK_KELMORA_MULTI_ARCH GLOBAL PROPERTY KELMORA_DEBIAN_MULTI_ARCH)
  get_property(CPACK_KELMORA_SYMBOLS GLOBAL PROPERTY KELMORA_DEBIAN_SYMBOLS)
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${KELMORA_DEBIAN_DIR}/finish.cmake)
  # Debian strips the binaries it packages its own way (dh_strip), not with a plain strip.
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_KELMORA_STRIP "${CMAKE_STRIP}")
  list(APPEND CPACK_PRE_BUILD_SCRIPTS ${KELMORA_DEBIAN_DIR}/strip.cmake)
endmacro()
