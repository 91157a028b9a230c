# Moves each anchor that stands before a heading into the heading. Doxygen writes a member's
# anchor (and the one of the detailed description) as an empty <a> between the previous
# block's closing tags and the next heading; Qt's HTML reader (QTextBrowser, as Qt Assistant
# and Qt Creator show a help file) drops an empty anchor there, so an index entry or a
# "More..." link would open the page at its top instead of at the member.
# Usage: cmake -DHTML_DIR=<dir> -P memberanchors.cmake
file(GLOB pages "${HTML_DIR}/*.html")
foreach(page ${pages})
  file(READ "${page}" text)
  string(REGEX REPLACE
    "<a (id|name)=\"([A-Za-z0-9_]+)\" (id|name)=\"[A-Za-z0-9_]+\"></a>\n?<h2 class=\"([a-z]+)\">"
    "<h2 class=\"\\4\"><a id=\"\\2\" name=\"\\2\"></a>" moved "${text}")
  if(NOT moved STREQUAL text)
    file(WRITE "${page}" "${moved}")
  endif()
endforeach()
