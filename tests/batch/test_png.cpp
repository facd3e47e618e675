// The picture as a PNG file: written and read back by libpng. No Qt application exists in this
// test program, as none does in the batch tool until it draws a chart.
#include "batch_test_support.h"
#include "pngfile.h"

#include "actions.h"
#include "random.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

namespace {

using batchtest::DecodePng;
using batchtest::ImageOf;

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

TEST(PicturePng, DecodesToExactlyThePixelsDrawn)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {28, 771}, {257, 233}, {1000, 3}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const TCanvas canvas = Colourful(width, height);
        EXPECT_EQ(DecodePng(batch::PngOf(canvas)), ImageOf(canvas));
    }
    const batchtest::TImage fresh = DecodePng(batch::PngOf(TCanvas(257, 233)));
    EXPECT_EQ(fresh.Width, 257);
    EXPECT_EQ(fresh.Height, 233);
    EXPECT_EQ(fresh.Pixels, std::vector<uint32_t>(257 * 233, clWhite));
}

// The clock's black-and-white picture is compressed: a stored (uncompressed) file of it would hold
// three bytes a pixel, 180 kB.
TEST(PicturePng, ClockPictureIsCompressed)
{
    T_KOLONIA kolonia;
    actions::Birth(kolonia);
    actions::Birth(kolonia);
    actions::RandomAge(kolonia);
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    for (int tick = 0; tick < 20; ++tick)
        actions::Tick(kolonia, image);
    const std::string file = batch::PngOf(image);
    EXPECT_EQ(DecodePng(file), ImageOf(image));
    EXPECT_LT(file.size(), 257u * 233u * 3u / 20u) << file.size() << " bytes";
}

} // namespace
