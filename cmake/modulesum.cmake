# Writes the source that tells kolonia-batch the size and SHA-256 of the chart module it was
# built with, so that it loads no other file of that name (a cut copy, another version).
# Usage: cmake -DMODULE=path/kolonia-charts.so -DOUTPUT=path/chartmodulesum.cpp -P modulesum.cmake
file(SIZE ${MODULE} size)
file(SHA256 ${MODULE} sum)
set(text "// Made by the build from the chart module it built (cmake/modulesum.cmake).\n#include \"chartloader.h\"\n\nnamespace batch {\nconst uint64_t ChartModuleSize = ${size};\nconst char* const ChartModuleSha256 = \"${sum}\";\n} // namespace batch\n")
# Written only when it changes, so that a module built again alike rebuilds nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
