/*
 * Builds a PNG file in memory from a canvas. Encode lays the pixels out as rows of bytes,
 * StoredZlib wraps them in a zlib stream without compressing, and PutChunk frames each part with
 * its length and CRC. Everything is appended to byte vectors in file order, so the order of the
 * calls is the order in the file.
 */
#include "png.h"

#include <algorithm>
#include <array>

namespace png {

namespace {

// Each entry is the CRC remainder of one byte, low bit first. For 128, seven shifts leave 1 and
// the eighth step gives 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data)
{
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    // Four characters only: the fifth is the literal's closing zero.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, Crc32(out.data() + typeAt, out.size() - typeAt));
}

// A zlib stream holding the bytes in stored deflate blocks of at most 65535 bytes each.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> out = {0x78, 0x01}; // deflate, 32 KiB window, no dictionary; 0x7801 % 31 == 0
    size_t at = 0;
    // The body runs at least once, so empty input still gets the final block a deflate stream
    // needs. 70000 bytes make a block of 65535 marked 0 and one of 4465 marked 1.
    do {
        const size_t size = std::min<size_t>(raw.size() - at, 65535);
        const bool final = at + size == raw.size();
        out.push_back(final ? 1 : 0); // BFINAL, BTYPE 00 (stored)
        const auto len = static_cast<uint16_t>(size);
        const auto nlen = static_cast<uint16_t>(~len);
        // The block's length and its complement go low byte first, unlike PNG's own numbers and
        // the checksum at the end.
        out.insert(out.end(), {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                               static_cast<uint8_t>(nlen), static_cast<uint8_t>(nlen >> 8)});
        out.insert(out.end(), raw.begin() + static_cast<ptrdiff_t>(at),
                   raw.begin() + static_cast<ptrdiff_t>(at + size));
        at += size;
    } while (at < raw.size());
    PutBigEndian(out, Adler32(raw.data(), raw.size()));
    return out;
}

} // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc)
{
    // Inverting on entry and on return lets a result be passed back in as crc to continue over
    // more data.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = CrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Adler32(const uint8_t* data, size_t size, uint32_t adler)
{
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    for (size_t i = 0; i < size; ++i) {
        // Reducing at each byte keeps both sums below 65521, so they fit their 16-bit halves. The
        // single byte 97 gives a = 98 and b = 98, so 0x00620062.
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::vector<uint8_t> Encode(const TCanvas& image)
{
    const auto width = static_cast<uint32_t>(image.Width());
    const auto height = static_cast<uint32_t>(image.Height());

    std::vector<uint8_t> header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header.insert(header.end(),
                  {8, 2, 0, 0, 0}); // 8 bits per sample, RGB, deflate, no filter choice, no interlace

    // Each row: filter type 0 (none), then red, green, blue per pixel.
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < image.Height(); ++y) {
        raw.push_back(0);
        for (int x = 0; x < image.Width(); ++x) {
            const uint32_t rgb = image.Pixel(x, y);
            // The casts keep the low byte of each shift: 0x112233 becomes 0x11, 0x22, 0x33.
            raw.insert(raw.end(), {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                   static_cast<uint8_t>(rgb)});
        }
    }

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", StoredZlib(raw));
    PutChunk(out, "IEND", {});
    return out;
}

} // namespace png
