# The translations of the overview's and the charts' texts: translations/kolonia_<lang>.ts, Qt
# Linguist's sources, compiled by lrelease into kolonia_<lang>.qm. The texts are Russian in the
# code, so Russian needs no file. The build puts the .qm files beside the programs, the install in
# KOLONIA_TRANSLATIONS_DIR; the programs look in both places, found from their own folder
# (charts::TranslationFolders).
include_guard(GLOBAL)
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/places.cmake)

set(KOLONIA_TS_FILES ${PROJECT_SOURCE_DIR}/translations/kolonia_en.ts)
# How lupdate writes them: without the texts' places in the sources, which would change with every
# edit, and without texts the sources no longer hold.
set(KOLONIA_LUPDATE_OPTIONS -locations none -no-obsolete)
# Where the translated texts are.
set(KOLONIA_TRANSLATED_SOURCES ${PROJECT_SOURCE_DIR}/ui/charts.cpp ${PROJECT_SOURCE_DIR}/ui/overview.cpp
  ${PROJECT_SOURCE_DIR}/ui/Unit1.cpp)
set(KOLONIA_TRANSLATIONS_DIR ${CMAKE_INSTALL_DATADIR}/kolonia/translations CACHE STRING
  "Where the translations are installed (relative: below the prefix)")
kolonia_from_program(${KOLONIA_TRANSLATIONS_DIR} KOLONIA_TRANSLATIONS_FROM_PROGRAM)

# Compiles the translations into the folder of the first of the given programs, copies them into
# the others' folders when those differ, and installs them.
function(kolonia_add_translations)
  find_package(Qt6 REQUIRED COMPONENTS LinguistTools)
  set(folders)
  foreach(program ${ARGN})
    kolonia_program_folder(${program} folder)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(POP_FRONT folders first)
  set_source_files_properties(${KOLONIA_TS_FILES} PROPERTIES OUTPUT_LOCATION ${first})
  add_custom_target(kolonia_translations ALL)
  qt6_add_lrelease(kolonia_translations TS_FILES ${KOLONIA_TS_FILES} QM_FILES_OUTPUT_VARIABLE qm_files
    OPTIONS -silent)
  set(copies)
  foreach(folder ${folders})
    foreach(qm ${qm_files})
      get_filename_component(name ${qm} NAME)
      add_custom_command(OUTPUT ${folder}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy ${qm} ${folder}/${name}
        DEPENDS ${qm}
        VERBATIM)
      list(APPEND copies ${folder}/${name})
    endforeach()
  endforeach()
  if(copies)
    add_custom_target(kolonia_translation_copies ALL DEPENDS ${copies})
    add_dependencies(kolonia_translation_copies kolonia_translations_lrelease)
  endif()
  foreach(program ${ARGN})
    add_dependencies(${program} kolonia_translations)
    if(copies)
      add_dependencies(${program} kolonia_translation_copies)
    endif()
  endforeach()
  install(FILES ${qm_files} DESTINATION ${KOLONIA_TRANSLATIONS_DIR})
  # Refreshes the .ts files from the sources' texts, for a translator to fill in:
  # cmake --build BUILD --target kolonia_translations_lupdate.
  qt6_add_lupdate(kolonia_translations TS_FILES ${KOLONIA_TS_FILES}
    SOURCES ${KOLONIA_TRANSLATED_SOURCES} INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/ui
    OPTIONS ${KOLONIA_LUPDATE_OPTIONS} NO_GLOBAL_TARGET)
endfunction()
