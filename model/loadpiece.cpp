// The least stretch of a colony file one thread reads persons from: a load of less than twice
// this reads on one thread, as a thread would cost more than it saves. It is a build option
// (KOLONIA_LOAD_PIECE_BYTES) so that the fuzzer and the replay of its findings, whose inputs are a
// few kilobytes, can make pieces of a few dozen bytes and go through the reading on many threads.
// It lives apart from the reader, so that a program may link a small one with the rest as built.
#include "loadpiece.h"

#ifndef KOLONIA_LOAD_PIECE_BYTES
#define KOLONIA_LOAD_PIECE_BYTES (std::size_t{256} << 10)
#endif

extern const std::size_t LoadPieceBytes = KOLONIA_LOAD_PIECE_BYTES;
static_assert(KOLONIA_LOAD_PIECE_BYTES >= 1, "a piece holds at least one byte");
