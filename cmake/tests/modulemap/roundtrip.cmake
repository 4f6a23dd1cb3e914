# make map on a page that drifted: the page gets the build's table, keeps
# every line around it, and then passes the check.
#   cmake -DSCRIPT=modulemap.cmake -DDIR=<this folder> -DWORK=<scratch folder> -P roundtrip.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${DIR}/page_row_stale.md ${WORK}/page.md)
execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${DIR}/table.md -DDOC=${WORK}/page.md -DWRITE=ON -P ${SCRIPT}
  RESULT_VARIABLE wrote)
execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${DIR}/table.md -DDOC=${WORK}/page.md -P ${SCRIPT}
  RESULT_VARIABLE checked)
file(READ ${WORK}/page.md got)
file(READ ${DIR}/page_ok.md want)
if(NOT wrote EQUAL 0 OR NOT checked EQUAL 0 OR NOT got STREQUAL want OR EXISTS ${WORK}/page.md.tmp)
  message(FATAL_ERROR "roundtrip: write ${wrote}, check ${checked}; the page now reads:\n${got}")
endif()
message(STATUS "roundtrip: the page holds the table and its other lines")
