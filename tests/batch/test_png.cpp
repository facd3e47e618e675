#include "batch_test_support.h"
#include "png.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using batchtest::DecodeStoredPng;
using batchtest::ImageOf;

std::string Encoded(const TCanvas& canvas)
{
    const std::vector<uint8_t> bytes = png::Encode(canvas);
    return std::string(bytes.begin(), bytes.end());
}

// A surface with every channel exercised: coloured lines over a coloured frame.
TCanvas Colourful(int width, int height)
{
    TCanvas canvas(width, height);
    canvas.PenColor = 0x123456;
    canvas.BrushColor = 0xFEDCBA;
    canvas.Rectangle(0, 0, width, height);
    for (int i = 0; i < width; i += 3) {
        canvas.PenColor = static_cast<uint32_t>(i * 0x010307) & 0xFFFFFF;
        canvas.MoveTo(i, 0);
        canvas.LineTo(width - 1 - i, height);
    }
    return canvas;
}

TEST(PngChecksums, KnownValues)
{
    const std::string digits = "123456789";
    const auto* data = reinterpret_cast<const uint8_t*>(digits.data());
    EXPECT_EQ(png::Crc32(data, digits.size()), 0xCBF43926u);
    EXPECT_EQ(png::Crc32(data + 4, digits.size() - 4, png::Crc32(data, 4)), 0xCBF43926u); // continued
    const std::string word = "Wikipedia";
    EXPECT_EQ(png::Adler32(reinterpret_cast<const uint8_t*>(word.data()), word.size()), 0x11E60398u);
}

// The decoder checks every length and checksum on its own, so a round trip proves the file sound.
// 28 x 771 fills exactly one stored block (85 bytes a row), 28 x 1542 exactly two, and 257 x 233 is
// the clock's picture, which needs three.
TEST(PngEncode, RoundTripsThroughStoredBlocks)
{
    for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {28, 771}, {28, 1542}, {257, 233}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const TCanvas canvas = Colourful(width, height);
        EXPECT_EQ(DecodeStoredPng(Encoded(canvas)), ImageOf(canvas));
    }
}

TEST(PngEncode, FreshPictureIsWhite)
{
    const TCanvas canvas(257, 233);
    const batchtest::TImage image = DecodeStoredPng(Encoded(canvas));
    EXPECT_EQ(image.Width, 257);
    EXPECT_EQ(image.Height, 233);
    EXPECT_EQ(image.Pixels, std::vector<uint32_t>(257 * 233, clWhite));
}

} // namespace
