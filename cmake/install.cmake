# What an install holds beside the programs (kolonia-batch's man page and completion, the license),
# and the Debian package made of it with cpack -G DEB (scripts/package.sh).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/manpage.cmake)

if(TARGET kolonia-batch)
  kolonia_man_page(kolonia-batch "runs a Kolonia colony from a script, without the window")
  # bash-completion loads a command's completion from bash-completion/completions in each folder
  # of XDG_DATA_DIRS (/usr/local/share and /usr/share unless set), under the command's name.
  set(KOLONIA_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    CACHE PATH "Where the bash completion of kolonia-batch is installed")
  install(FILES ${PROJECT_SOURCE_DIR}/data/kolonia-batch.bash-completion
    DESTINATION ${KOLONIA_BASH_COMPLETION_DIR} RENAME kolonia-batch)
endif()

# Debian's place for a package's license is doc/<package>/copyright.
set(kolonia_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kolonia)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${kolonia_doc_dir} RENAME copyright)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/data/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog
  VERBATIM)
add_custom_target(kolonia_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${kolonia_doc_dir})

# The package. Its dependencies are those dpkg-shlibdeps finds the programs linked with.
set(KOLONIA_PACKAGE_MAINTAINER "The Kolonia developers <maintainers@users.noreply.c-seed-f528e302.example>"
  CACHE STRING "The Debian package's maintainer")
set(CPACK_PACKAGE_NAME kolonia)
set(CPACK_PACKAGE_VENDOR "The Kolonia developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KOLONIA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulation of a colony's population, year by year")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The faces the window and the charts ask for (Liberation Sans stands in for the window's
# "MS Sans Serif", DejaVu Sans draws the charts' texts); apt installs them unless told otherwise.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, fonts-dejavu-core")
if(TARGET kolonia_python)
  # The Python module is built for one version of the system's python3, and hands out NumPy
  # arrays; the programs need neither.
  math(EXPR kolonia_python_next "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${kolonia_python_next})")
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", python3-numpy")
endif()
set(CPACK_PACKAGE_DESCRIPTION "Kolonia shows one colony of persons in a window. A clock ages it by one
year every half second, with deaths and births by age tables, and draws
its age histogram; buttons add newborns, give random ages, count, remove
age bands, and save or load the colony file. kolonia-batch runs the same
commands from a script, without the window, once or as many replicates;
the Python module kolonia drives the same colony from Python.")
# Folders the package makes are rwxr-xr-x whatever the umask of the one who builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
