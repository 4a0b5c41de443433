# Script mode: copies the program's resource folder (if any) into STAGE and writes
# STAGE/GitHash.txt with the source revision, for `corvend bundle pack`.
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
if(RESOURCES AND EXISTS "${RESOURCES}")
  file(COPY "${RESOURCES}/" DESTINATION "${STAGE}")
endif()
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR revision STREQUAL "")
  set(revision "unknown")
endif()
file(WRITE "${STAGE}/GitHash.txt" "${revision}")
