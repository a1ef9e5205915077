# The translation check (a ctest): lupdate run over the sources into copies of
# translations/*.ts must change nothing (a text added to or changed in the sources and not
# yet in a translation file makes a difference), and no translation may be unfinished.
# Called with -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -DLUPDATE=<lupdate>.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB ts_files ${SOURCE_DIR}/translations/dorvella_*.ts)
if(NOT ts_files)
  message(FATAL_ERROR "No translations in ${SOURCE_DIR}/translations")
endif()
# The folders with texts a user reads, as scripts/update_translations.sh scans them.
file(STRINGS ${SOURCE_DIR}/translations/scanned_folders.txt folders REGEX "[^ \t]")
set(failures "")
foreach(ts IN LISTS ts_files)
  get_filename_component(name ${ts} NAME)
  set(copy ${WORK_DIR}/${name})
  file(COPY_FILE ${ts} ${copy})
  set(extra "")
  if(name STREQUAL "dorvella_en.ts")
    set(extra -pluralonly)
  endif()
  execute_process(
    COMMAND ${LUPDATE} -locations none -no-obsolete ${extra} -I src ${folders} -ts ${copy}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "lupdate failed on ${name}:\n${report}")
  endif()
  file(READ ${ts} committed)
  file(READ ${copy} updated)
  if(NOT committed STREQUAL updated)
    string(APPEND failures "${name} is not up to date with the sources (run "
      "scripts/update_translations.sh); lupdate says:\n${report}\n")
  endif()
  # Semicolons (of &apos;) would split the list of matches.
  string(REPLACE ";" "," scanned "${updated}")
  string(REGEX MATCHALL
    "<source>[^<]*</source>([ \n]*<(comment|extracomment|translatorcomment)>[^<]*</[a-z]+>)*[ \n]*<translation type=\"unfinished\""
    unfinished "${scanned}")
  # Every unfinished entry counts, whether or not the pattern above names its text.
  string(REGEX MATCHALL "type=\"unfinished\"" marks "${scanned}")
  list(LENGTH marks count)
  if(count GREATER 0)
    string(APPEND failures "${name}: ${count} text(s) without a translation:\n")
    foreach(entry IN LISTS unfinished)
      string(REGEX MATCH "<source>([^<]*)</source>" text "${entry}")
      string(APPEND failures "  ${CMAKE_MATCH_1}\n")
    endforeach()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "Every translation is complete and up to date")
