// The drawing surface's pixel rules: what a rectangle and a line cover, what they leave out, and
// that nothing is drawn outside the bitmap however far the coordinates go.
#include "canvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

namespace {

constexpr uint32_t Red = 0xFF0000;
constexpr uint32_t Blue = 0x0000FF;

// The pixels that are not white.
std::set<std::pair<int, int>> Painted(const TCanvas& canvas)
{
    std::set<std::pair<int, int>> painted;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if (canvas.Pixel(x, y) != clWhite)
                painted.insert({x, y});
    return painted;
}

TEST(Canvas, FreshSurfaceIsWhiteWithBlackPenAndWhiteBrush)
{
    const TCanvas canvas(257, 233);
    EXPECT_EQ(canvas.Width(), 257);
    EXPECT_EQ(canvas.Height(), 233);
    EXPECT_EQ(canvas.Pixels().size(), 257u * 233u);
    EXPECT_TRUE(Painted(canvas).empty());
    EXPECT_EQ(canvas.PenColor, clBlack);
    EXPECT_EQ(canvas.BrushColor, clWhite);
}

TEST(Canvas, RectangleLeavesOutItsRightAndBottomLimits)
{
    TCanvas canvas(10, 10);
    canvas.PenColor = Red;
    canvas.BrushColor = Blue;
    canvas.Rectangle(2, 3, 6, 8);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 7;
            const bool border = inside && (x == 2 || x == 5 || y == 3 || y == 7);
            const uint32_t expected = border ? Red : inside ? Blue : clWhite;
            ASSERT_EQ(canvas.Pixel(x, y), expected) << x << "," << y;
        }
    }
    // Corners given the other way round cover the same pixels.
    TCanvas swapped(10, 10);
    swapped.PenColor = Red;
    swapped.BrushColor = Blue;
    swapped.Rectangle(6, 8, 2, 3);
    EXPECT_EQ(swapped.Pixels(), canvas.Pixels());
}

TEST(Canvas, RectangleWithoutExtentDrawsNothing)
{
    TCanvas canvas(10, 10);
    canvas.Rectangle(4, 4, 4, 9);
    canvas.Rectangle(1, 6, 9, 6);
    EXPECT_TRUE(Painted(canvas).empty());
    canvas.Rectangle(4, 4, 5, 5); // one pixel: border only
    EXPECT_EQ(Painted(canvas), (std::set<std::pair<int, int>>{{4, 4}}));
}

TEST(Canvas, ClockFrameIsClippedToThePicture)
{
    TCanvas canvas(257, 233);
    canvas.BrushColor = Blue;
    canvas.Rectangle(0, 0, 256, 256); // bottom border y = 255 lies below the picture
    for (int y = 0; y < 233; ++y) {
        for (int x = 0; x < 257; ++x) {
            const uint32_t expected = x == 256 ? clWhite : (x == 0 || x == 255 || y == 0) ? clBlack : Blue;
            ASSERT_EQ(canvas.Pixel(x, y), expected) << x << "," << y;
        }
    }
}

struct TLineCase {
    const char* name;
    int x0, y0, x1, y1;
    std::set<std::pair<int, int>> pixels;
};

TEST(Canvas, LinesLeaveOutTheirEndPoint)
{
    const TLineCase cases[] = {
        {"up", 3, 8, 3, 5, {{3, 8}, {3, 7}, {3, 6}}},
        {"down", 3, 5, 3, 8, {{3, 5}, {3, 6}, {3, 7}}},
        {"right", 1, 2, 4, 2, {{1, 2}, {2, 2}, {3, 2}}},
        {"left", 4, 2, 1, 2, {{4, 2}, {3, 2}, {2, 2}}},
        {"one pixel", 5, 5, 5, 4, {{5, 5}}},
        {"no length", 5, 5, 5, 5, {}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"steep back", 2, 4, 1, 0, {{2, 4}, {2, 3}, {1, 2}, {1, 1}}},
    };
    for (const TLineCase& line : cases) {
        SCOPED_TRACE(line.name);
        TCanvas canvas(10, 10);
        canvas.MoveTo(line.x0, line.y0);
        canvas.LineTo(line.x1, line.y1);
        EXPECT_EQ(Painted(canvas), line.pixels);
    }
}

TEST(Canvas, LineToMovesThePenAndUsesItsColour)
{
    TCanvas canvas(10, 10);
    canvas.PenColor = Red;
    canvas.MoveTo(1, 1);
    canvas.LineTo(1, 3);
    canvas.LineTo(3, 3); // continues from (1, 3), which it now draws
    EXPECT_EQ(Painted(canvas), (std::set<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(canvas.Pixel(1, 3), Red);
}

TEST(Canvas, FarCoordinatesAreClippedWithoutWrapping)
{
    TCanvas canvas(20, 10);
    // A bar far taller than the picture fills the column from its start to the top edge.
    canvas.MoveTo(4, 8);
    canvas.LineTo(4, INT_MIN);
    std::set<std::pair<int, int>> expected;
    for (int y = 0; y <= 8; ++y)
        expected.insert({4, y});
    EXPECT_EQ(Painted(canvas), expected);

    // A diagonal from far outside to far outside crosses the picture on its own pixels.
    TCanvas diagonal(20, 10);
    diagonal.MoveTo(-1000000000, -1000000000);
    diagonal.LineTo(1000000000, 1000000000);
    std::set<std::pair<int, int>> crossing;
    for (int k = 0; k < 10; ++k)
        crossing.insert({k, k});
    EXPECT_EQ(Painted(diagonal), crossing);

    // Wholly outside: nothing.
    TCanvas outside(20, 10);
    outside.MoveTo(INT_MIN, -5);
    outside.LineTo(INT_MAX, -5);
    outside.Rectangle(INT_MIN, INT_MIN, -1, INT_MAX);
    outside.Rectangle(20, 10, INT_MAX, INT_MAX);
    EXPECT_TRUE(Painted(outside).empty());

    // Wholly around the picture: the border lies outside, the brush fills everything.
    TCanvas around(20, 10);
    around.BrushColor = Blue;
    around.Rectangle(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    for (uint32_t pixel : around.Pixels())
        ASSERT_EQ(pixel, Blue);
}

} // namespace
