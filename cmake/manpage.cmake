# Man pages written at build time by help2man from a program's own --help and --version, so the
# page says what the program says. kolonia_man_page(TARGET DESCRIPTION) makes TARGET.1 (read by
# the tests with man -l) and TARGET.1.gz (installed) in the build's man/ folder.
include_guard(GLOBAL)
include(GNUInstallDirs)

find_program(KOLONIA_HELP2MAN help2man)
if(NOT KOLONIA_HELP2MAN)
  message(WARNING "help2man not found: the man pages are not made (scripts/deps.sh build installs it)")
endif()
set(KOLONIA_MAN_DIR ${CMAKE_BINARY_DIR}/man)

function(kolonia_man_page target description)
  if(NOT KOLONIA_HELP2MAN)
    return()
  endif()
  set(page ${KOLONIA_MAN_DIR}/${target}.1)
  # The sections the help does not hold (EXAMPLES, SEE ALSO) come from data/TARGET.h2m.
  set(include ${PROJECT_SOURCE_DIR}/data/${target}.h2m)
  # help2man reads the help in the encoding of its --locale, and the help holds the buttons' Russian
  # captions: C.UTF-8 is in every Debian system. gzip -n keeps the time stamp out, so the page is
  # the same on every build; help2man takes the page's date from SOURCE_DATE_EPOCH when it is set.
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOLONIA_MAN_DIR}
    COMMAND ${KOLONIA_HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr --section=1
      "--name=${description}" "--source=Kolonia ${PROJECT_VERSION}" --manual=Kolonia
      --include=${include} --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -9 -n -c ${page} > ${page}.gz
    DEPENDS ${target} ${include}
    COMMENT "Writing the man page ${target}(1)"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
