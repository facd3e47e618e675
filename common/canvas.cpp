/*
 * Draws into one flat array of pixels, row after row, and clips to the bitmap, so shapes may reach
 * past its edges. Rectangles and horizontal or vertical lines go through FillRect, while slanted
 * lines are set pixel by pixel through Plot. MoveTo and LineTo share the pen position, so each
 * line starts where the last call left it.
 */
#include "canvas.h"

#include <algorithm>
#include <cstdlib>

TCanvas::TCanvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, clWhite)
{
}

void TCanvas::Plot(int64_t x, int64_t y, uint32_t color)
{
    if (x >= 0 && x < width_ && y >= 0 && y < height_)
        pixels_[static_cast<size_t>(y) * width_ + x] = color;
}

// Fills x1..x2-1 by y1..y2-1, clipped to the bitmap.
void TCanvas::FillRect(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color)
{
    x1 = std::max<int64_t>(x1, 0);
    y1 = std::max<int64_t>(y1, 0);
    x2 = std::min<int64_t>(x2, width_);
    y2 = std::min<int64_t>(y2, height_);
    for (int64_t y = y1; y < y2; ++y)
        std::fill(pixels_.begin() + y * width_ + x1, pixels_.begin() + y * width_ + std::max(x1, x2), color);
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    if (int64_t{x2} - x1 < 1 || int64_t{y2} - y1 < 1)
        return;
    // The pen colour covers the whole area and the brush then repaints all but a one-pixel border.
    // A rectangle one or two pixels wide has no inside and stays in the pen colour.
    FillRect(x1, y1, x2, y2, PenColor);
    FillRect(int64_t{x1} + 1, int64_t{y1} + 1, int64_t{x2} - 1, int64_t{y2} - 1, BrushColor);
}

void TCanvas::MoveTo(int x, int y)
{
    penX_ = x;
    penY_ = y;
}

void TCanvas::LineTo(int x, int y)
{
    const int64_t x0 = penX_, y0 = penY_;
    const int64_t dx = int64_t{x} - x0, dy = int64_t{y} - y0;
    penX_ = x;
    penY_ = y;
    if (dx == 0 && dy == 0)
        return;
    if (dx == 0) { // vertical: the clock's columns; clipped in one go, however tall
        // The end point is left out, so an upward line starts one below it: from y = 200 to 150 it
        // fills rows 151..200.
        const int64_t top = dy > 0 ? y0 : int64_t{y} + 1;
        FillRect(x0, top, x0 + 1, top + std::abs(dy), PenColor);
        return;
    }
    if (dy == 0) {
        const int64_t left = dx > 0 ? x0 : int64_t{x} + 1;
        FillRect(left, y0, left + std::abs(dx), y0 + 1, PenColor);
        return;
    }
    // Other lines step along their longer axis, the shorter coordinate rounded to the nearest pixel;
    // only the steps that can land inside the bitmap are walked.
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int64_t steps = xMajor ? std::abs(dx) : std::abs(dy);
    const int64_t major0 = xMajor ? x0 : y0;
    const int64_t majorDir = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const int64_t minor0 = xMajor ? y0 : x0;
    const int64_t minorDelta = xMajor ? dy : dx;
    const int64_t limit = xMajor ? width_ : height_;
    int64_t first = 0, last = steps - 1;
    if (majorDir > 0) {
        // A line starting at -5 and running forward begins at step 5, the first one inside the
        // bitmap.
        first = std::max<int64_t>(first, -major0);
        last = std::min<int64_t>(last, limit - 1 - major0);
    } else {
        first = std::max<int64_t>(first, major0 - (limit - 1));
        last = std::min<int64_t>(last, major0);
    }
    for (int64_t k = first; k <= last; ++k) {
        // minor0 + round(k * minorDelta / steps), halves away from the start
        const __int128 num = __int128{2} * k * minorDelta + (minorDelta >= 0 ? steps : -steps);
        // Division truncates towards zero, so num carries half a unit with the sign of the slope.
        // From (0, 0) to (4, 2), step 1 gives 8 / 8 = 1. The product can pass 64 bits for far-off
        // ends, hence __int128.
        const auto minor = static_cast<int64_t>(minor0 + num / (2 * steps));
        const int64_t major = major0 + k * majorDir;
        if (xMajor)
            Plot(major, minor, PenColor);
        else
            Plot(minor, major, PenColor);
    }
}
