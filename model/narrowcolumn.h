// A column of 32-bit values, one per element in list order, kept as narrow as the values it holds
// allow: no bytes at all while every element holds the same value, then one byte, two or four an
// element as the values need. Any 32-bit value is held exactly; a value that does not fit widens the
// whole column once. For the fields most elements leave as they were made: a colony made by births
// holds its zeros and ones in no memory and its small traits in a byte.
#pragma once

#include "compaction.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

class TNarrowColumn {
public:
    // A column whose elements hold `common` until told otherwise.
    explicit TNarrowColumn(int32_t common = 0) : common_(common) {}
    // For a single-precision field: its bits, so that -0 and every not-a-number stay as they are.
    static int32_t Bits(float value) { return std::bit_cast<int32_t>(value); }
    static float Real(int32_t bits) { return std::bit_cast<float>(bits); }

    size_t Size() const { return size_; }
    // Bytes an element: 0 (all hold the common value), 1 (0..255), 2 (-32768..32767) or 4.
    unsigned Width() const { return width_; }

    int32_t Get(size_t i) const
    {
        switch (width_) {
        case 0:
            return common_;
        case 1:
            return bytes_[i];
        case 2:
            return Load<int16_t>(i);
        default:
            return Load<int32_t>(i);
        }
    }
    void Set(size_t i, int32_t value)
    {
        if (width_ == 0 && value == common_)
            return;
        Fit(value);
        Put(i, value);
    }
    // Appends `n` elements holding `value`.
    void Append(size_t n, int32_t value)
    {
        if (!(width_ == 0 && value == common_))
            Fit(value);
        bytes_.resize((size_ + n) * width_);
        for (size_t i = size_; width_ != 0 && i < size_ + n; ++i)
            Put(i, value);
        size_ += n;
    }
    // Appends `n` elements holding the common value, widened first so that any value from `least`
    // to `most` fits: Set of such values into them then never widens, so threads may set
    // different elements at once.
    void AppendRoom(size_t n, int32_t least, int32_t most)
    {
        if (!(least == common_ && most == common_)) {
            Fit(least);
            Fit(most);
        }
        Append(n, common_);
    }
    // Keeps the first n elements.
    void Truncate(size_t n)
    {
        size_ = n < size_ ? n : size_;
        bytes_.resize(size_ * width_);
    }
    void Clear()
    {
        size_ = 0;
        width_ = 0;
        bytes_.clear();
        bytes_.shrink_to_fit();
    }
    // The column's bytes for CompactColumns; a column of width 0 has none to move.
    TColumnBytes Bytes() { return {bytes_.data(), width_}; }
    // The memory it holds.
    size_t Capacity() const { return bytes_.capacity(); }

private:
    template <typename T> int32_t Load(size_t i) const
    {
        T value;
        std::memcpy(&value, bytes_.data() + i * sizeof(T), sizeof(T));
        return value;
    }
    void Put(size_t i, int32_t value)
    {
        switch (width_) {
        case 1:
            bytes_[i] = static_cast<uint8_t>(value);
            break;
        case 2: {
            const auto narrow = static_cast<int16_t>(value);
            std::memcpy(bytes_.data() + i * 2, &narrow, 2);
            break;
        }
        default:
            std::memcpy(bytes_.data() + i * 4, &value, 4);
            break;
        }
    }
    // The narrowest width that holds a value: each width holds every value a narrower one does.
    static unsigned WidthFor(int32_t value)
    {
        if (value >= 0 && value <= 255)
            return 1;
        return value >= -32768 && value <= 32767 ? 2 : 4;
    }
    // Widens the column, every value kept, until `value` fits.
    void Fit(int32_t value)
    {
        const unsigned now = width_ != 0 ? width_ : WidthFor(common_);
        const unsigned wanted = std::max(now, WidthFor(value));
        if (wanted == width_)
            return;
        std::vector<uint8_t> wider(size_ * wanted);
        TNarrowColumn before = std::move(*this);
        common_ = before.common_;
        size_ = before.size_;
        width_ = wanted;
        bytes_ = std::move(wider);
        for (size_t i = 0; i < size_; ++i)
            Put(i, before.Get(i));
    }

    int32_t common_;
    unsigned width_ = 0;
    size_t size_ = 0;
    std::vector<uint8_t> bytes_;
};
