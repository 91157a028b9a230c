# Debian's hardening flags for the optimised builds, the same flags the Debian archive builds
# with (dpkg-buildflags with hardening=+all): stack protector, _FORTIFY_SOURCE, read-only
# relocations and immediate binding. The build type keeps the choice of optimisation and debug
# information, so -g and -O are not taken from dpkg-buildflags; _FORTIFY_SOURCE needs -O, so a
# Debug build goes without. The sanitizer and fuzz builds replace these checks with their own
# (ASan and _FORTIFY_SOURCE intercept the same functions) and go without as well.
option(KELMORA_HARDENING "Build Release and RelWithDebInfo with Debian's hardening flags" ON)

set(_kelmora_hardened_types Release RelWithDebInfo MinSizeRel)
if(KELMORA_HARDENING AND NOT (KELMORA_ASAN OR KELMORA_TSAN OR KELMORA_FUZZ)
   AND CMAKE_BUILD_TYPE IN_LIST _kelmora_hardened_types)
  find_program(KELMORA_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT KELMORA_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) gives the hardening flags; run make "
                        "deps, or configure with -DKELMORA_HARDENING=OFF")
  endif()
  set(_kelmora_flags)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${KELMORA_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE _kelmora_value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_kelmora_value UNIX_COMMAND "${_kelmora_value}")
    # The build type decides -g and -O; the file prefix map is for building from a source
    # package and would hide the sources from a debugger in this tree.
    list(FILTER _kelmora_value EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    set(KELMORA_HARDENING_${kind} ${_kelmora_value})
  endforeach()
  add_compile_options(${KELMORA_HARDENING_CPPFLAGS} ${KELMORA_HARDENING_CXXFLAGS})
  add_link_options(${KELMORA_HARDENING_LDFLAGS})
  message(STATUS "Hardening: ${KELMORA_HARDENING_CPPFLAGS} ${KELMORA_HARDENING_CXXFLAGS} "
                 "${KELMORA_HARDENING_LDFLAGS}")
endif()
