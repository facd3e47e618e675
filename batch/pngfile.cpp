#include "pngfile.h"

#include <png.h>

#include <cstdint>
#include <vector>

namespace batch {

std::string PngOf(const TCanvas& canvas)
{
    const int width = canvas.Width();
    const int height = canvas.Height();
    if (width <= 0 || height <= 0)
        return {};

    // The surface holds 0xRRGGBB in each pixel; the file's rows are red, green, blue bytes.
    const std::vector<uint32_t>& pixels = canvas.Pixels();
    std::vector<png_byte> rows(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rows[3 * i] = static_cast<png_byte>(pixels[i] >> 16);
        rows[3 * i + 1] = static_cast<png_byte>(pixels[i] >> 8);
        rows[3 * i + 2] = static_cast<png_byte>(pixels[i]);
    }

    // libpng's simplified interface reports its errors in its return value and frees what it made,
    // so no longjmp crosses our frames.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image); // the most the file can take
    std::string file(size, '\0');
    if (png_image_write_to_memory(&image, file.data(), &size, 0, rows.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    file.resize(size);
    return file;
}

} // namespace batch
