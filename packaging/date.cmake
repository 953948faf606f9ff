# The release's date is the top changelog entry's, unless SOURCE_DATE_EPOCH
# says otherwise. It dates the manual page; CPack dates the package's files
# by the same entry (see deb.cmake), so that one commit builds the same
# bytes wherever and whenever it is built.
#   Sets QUILLMOTH_DATE (YYYY-MM-DD).
set(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP QUILLMOTH_DATE "%Y-%m-%d" UTC)
  return()
endif()
file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT trailer MATCHES ", ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) "
   OR NOT CMAKE_MATCH_2 IN_LIST months)
  message(FATAL_ERROR "${changelog}: the top entry's last line has no date: ${trailer}")
endif()
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
if(month LESS 10)
  set(month 0${month})
endif()
set(QUILLMOTH_DATE ${CMAKE_MATCH_3}-${month}-${CMAKE_MATCH_1})
