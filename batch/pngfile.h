// The clock's picture as a PNG file, for the `picture` command: 8-bit RGB, compressed, written by
// libpng. It needs no toolkit, so that a script that only saves pictures never loads one.
#pragma once

#include "canvas.h"

#include <string>

namespace batch {

// The surface as the bytes of a PNG file, pixel for pixel. Empty if libpng fails (a surface with
// no pixels, say). Throws std::bad_alloc when memory runs out.
std::string PngOf(const TCanvas& canvas);

} // namespace batch
