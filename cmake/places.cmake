# Where the programs are built, and how they find what they load in an install.
include_guard(GLOBAL)
include(GNUInstallDirs)

# The folder a program target is built into.
function(kolonia_program_folder target out)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    get_target_property(folder ${target} BINARY_DIR)
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# An installed folder as the programs find it from their own folder, so that an install works
# under whatever prefix it is given at install time (cmake --install --prefix, the package's
# /usr): relative to the programs' folder, or the folder as it stands when it is absolute.
function(kolonia_from_program folder out)
  if(IS_ABSOLUTE ${folder})
    set(${out} ${folder} PARENT_SCOPE)
  else()
    file(RELATIVE_PATH relative ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${folder})
    set(${out} ${relative} PARENT_SCOPE)
  endif()
endfunction()
