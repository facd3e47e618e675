# The desktop program and how it is installed: the executable, and a desktop entry so that the
# desktop's menus offer it.
include(GNUInstallDirs)

add_executable(kolonia main.cpp)
target_link_libraries(kolonia PRIVATE kolonia_window)

install(TARGETS kolonia RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The entry names the program by its full path under the prefix given at install time
# (cmake --install --prefix ...), which may differ from the one configured.
set(desktop_entry ${CMAKE_CURRENT_BINARY_DIR}/kolonia.desktop)
install(CODE "
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(KOLONIA_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  else()
    set(KOLONIA_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  endif()
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/kolonia.desktop.in\" \"${desktop_entry}\" @ONLY)
")
install(FILES ${desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
