// The least stretch of a colony file one thread reads persons from (loadpiece.cpp).
#pragma once

#include <cstddef>

extern const std::size_t LoadPieceBytes;
