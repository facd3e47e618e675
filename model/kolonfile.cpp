/*
 * Converts UTF-8 to Windows-1251 in one pass, writing '?' for whatever it does not map.
 */
#include "kolonfile.h"

std::string Cp1251(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            continue;
        }
        // Stays 0, and so ends as '?', for each byte of a longer sequence and for a lead byte
        // ending the text.
        unsigned code = 0;
        if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // Bytes D0 91 give 0x10 << 6 | 0x11 = 0x411, written below as 0xC1.
            code = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            ++i;
        }
        if (code >= 0x410 && code <= 0x44F)
            out += static_cast<char>(0xC0 + (code - 0x410)); // А..я
        else if (code == 0x401)
            out += '\xA8'; // Ё
        else if (code == 0x451)
            out += '\xB8'; // ё
        else
            out += '?';
    }
    return out;
}
