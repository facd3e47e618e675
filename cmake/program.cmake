# The desktop program and how it is installed: the executable, its man page, and a desktop entry
# with an icon so that the desktop's menus offer it.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/manpage.cmake)

add_executable(kolonia main.cpp ${PROJECT_SOURCE_DIR}/ui/display.cpp)
target_link_libraries(kolonia PRIVATE kolonia_window ${CMAKE_DL_LIBS})
target_compile_definitions(kolonia PRIVATE KOLONIA_VERSION="${PROJECT_VERSION}")

install(TARGETS kolonia RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
kolonia_man_page(kolonia "a colony's population, year by year, in a window")

# The entry names the program by its full path under the prefix given at install time
# (cmake --install --prefix ..., or the package's /usr), which may differ from the one configured.
# It is written straight into the destination: a copy in the build folder would be shared by
# installs that run at once.
install(CODE "
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(KOLONIA_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  else()
    set(KOLONIA_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  endif()
  set(entry_dir \"${CMAKE_INSTALL_DATADIR}\")
  if(NOT IS_ABSOLUTE \"\${entry_dir}\")
    set(entry_dir \"\${CMAKE_INSTALL_PREFIX}/\${entry_dir}\")
  endif()
  set(entry \"\$ENV{DESTDIR}\${entry_dir}/applications/kolonia.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/kolonia.desktop.in\" \"\${entry}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
")
install(FILES ${PROJECT_SOURCE_DIR}/data/kolonia.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
