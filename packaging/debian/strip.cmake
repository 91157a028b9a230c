# Run by CPack on the staged files of every package before it builds them: strips each ELF
# file as Debian's dh_strip does. Shared objects (libraries and plugins) keep only the symbols
# that linking and loading need (--strip-unneeded), programs lose all symbols, static
# libraries only their debug information; all lose the .comment and .note sections (compiler
# versions, which the packages need not carry).
if(NOT CPACK_KELMORA_STRIP)
  message(FATAL_ERROR "no strip program (CMAKE_STRIP) to strip the packaged binaries with")
endif()
set(remove --remove-section=.comment --remove-section=.note)

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 8 HEX)
  get_filename_component(name "${path}" NAME)
  if(magic MATCHES "^7f454c46")
    if(name MATCHES "\\.so(\\.[0-9]+)*$")
      set(how --strip-unneeded ${remove})
    else()
      set(how ${remove})
    endif()
  elseif(magic STREQUAL "213c617263683e0a" AND name MATCHES "\\.a$")  # "!<arch>\n"
    set(how --strip-debug --enable-deterministic-archives ${remove})
  else()
    continue()
  endif()
  execute_process(COMMAND "${CPACK_KELMORA_STRIP}" ${how} "${path}"
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${path}: ${error}")
  endif()
endforeach()
