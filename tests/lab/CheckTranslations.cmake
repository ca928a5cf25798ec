# Every text of the lab's window has its German: lupdate run over the sources
# into a copy of the .ts finds no text without a translation (a new one, or
# one changed since it was translated).
#   cmake -DLUPDATE=... -DTS=... -DWORK=... -DSOURCES="a;b" -P CheckTranslations.cmake
file(MAKE_DIRECTORY ${WORK})
configure_file(${TS} ${WORK}/check.ts COPYONLY)
execute_process(COMMAND ${LUPDATE} -no-obsolete -locations none ${SOURCES} -ts ${WORK}/check.ts
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed: ${status}")
endif()
file(READ ${WORK}/check.ts text)
string(REGEX MATCHALL "<source>[^<]*</source>[ \n\r\t]*<translation type=\"unfinished\"" missing "${text}")
if(missing)
  string(REPLACE ";" "\n" missing "${missing}")
  message(FATAL_ERROR "texts without their German in ${TS}:\n${missing}")
endif()
