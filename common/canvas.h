// A bitmap drawing surface with the few operations the clock's picture needs: a pen colour, a
// brush, a rectangle drawn with both, and pen moves and lines. Toolkit-free, so the window and the
// batch tool draw the same pixels; the window only shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Colours are 0xRRGGBB.
constexpr uint32_t clBlack = 0x000000;
constexpr uint32_t clWhite = 0xFFFFFF;

class TCanvas {
public:
    // A fresh surface is white, with a solid black pen one pixel wide and a solid white brush.
    TCanvas(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    uint32_t Pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    // Rows from top to bottom, Width() pixels each.
    const std::vector<uint32_t>& Pixels() const { return pixels_; }

    uint32_t PenColor = clBlack;
    uint32_t BrushColor = clWhite;

    // Outlines x1..x2-1 by y1..y2-1 with the pen and fills its inside with the brush: the right and
    // bottom limits are exclusive.
    void Rectangle(int x1, int y1, int x2, int y2);
    void MoveTo(int x, int y);
    // Draws from the pen position to (x, y), leaving out the end point, and moves the pen there.
    void LineTo(int x, int y);

private:
    void Plot(int64_t x, int64_t y, uint32_t color);
    void FillRect(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color);

    int width_;
    int height_;
    std::vector<uint32_t> pixels_;
    int penX_ = 0;
    int penY_ = 0;
};
