// A PNG encoder for the drawing surface, with no library behind it: 8-bit RGB, no filtering, the
// image data in stored (uncompressed) deflate blocks. The clock's picture is small, so size does
// not matter and the encoder stays a few dozen lines.
#pragma once

#include "canvas.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace png {

// The complete PNG file for the surface as it stands.
std::vector<uint8_t> Encode(const TCanvas& image);

// The checksums PNG uses: CRC-32 of each chunk, Adler-32 of the zlib stream.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t size, uint32_t adler = 1);

} // namespace png
