# The release's date is the top changelog entry's, as Debian's tooling
# takes it, unless SOURCE_DATE_EPOCH says otherwise. It dates the manual
# page and every file of the package, so that one commit builds the same
# bytes wherever and whenever it is built.
#   Sets QUILLMOTH_SOURCE_DATE_EPOCH (seconds) and QUILLMOTH_DATE (YYYY-MM-DD).
set(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
set(stamp "([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
if(NOT trailer MATCHES ", ${stamp}")
  message(FATAL_ERROR "${changelog}: the top entry's last line has no date: ${trailer}")
endif()
set(day ${CMAKE_MATCH_1})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
if(month LESS 0)
  message(FATAL_ERROR "${changelog}: no such month: ${CMAKE_MATCH_2}")
endif()
math(EXPR month "${month} + 1")
set(year ${CMAKE_MATCH_3})
# Two-digit fields may start with 0, which math() would read as octal.
math(EXPR hour "1${CMAKE_MATCH_4} - 100")
math(EXPR minute "1${CMAKE_MATCH_5} - 100")
math(EXPR second "1${CMAKE_MATCH_6} - 100")
set(sign ${CMAKE_MATCH_7})
math(EXPR offsetHours "1${CMAKE_MATCH_8} - 100")
math(EXPR offsetMinutes "1${CMAKE_MATCH_9} - 100")

# Days since 1970-01-01 of a proleptic Gregorian date, counted in eras of
# 400 years from a year that starts in March.
if(month LESS_EQUAL 2)
  math(EXPR y "${year} - 1")
  math(EXPR m "${month} + 9")
else()
  set(y ${year})
  math(EXPR m "${month} - 3")
endif()
math(EXPR era "${y} / 400")
math(EXPR yoe "${y} - ${era} * 400")
math(EXPR doy "(153 * ${m} + 2) / 5 + ${day} - 1")
math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
math(EXPR days "${era} * 146097 + ${doe} - 719468")
math(EXPR epoch "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second}
                 - (${sign}1) * (${offsetHours} * 3600 + ${offsetMinutes} * 60)")

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QUILLMOTH_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(QUILLMOTH_SOURCE_DATE_EPOCH ${epoch})
  set(ENV{SOURCE_DATE_EPOCH} ${epoch}) # for string(TIMESTAMP) below
endif()
string(TIMESTAMP QUILLMOTH_DATE "%Y-%m-%d" UTC)
