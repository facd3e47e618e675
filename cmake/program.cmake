# The desktop program and how it is installed: the executable, and a desktop entry so that the
# desktop's menus offer it.
include(GNUInstallDirs)

add_executable(kolonia main.cpp)
target_link_libraries(kolonia PRIVATE kolonia_window)

install(TARGETS kolonia RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/kolonia.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/kolonia.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kolonia.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
