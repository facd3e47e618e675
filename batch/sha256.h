// SHA-256 (FIPS 180-4), for the digests the batch tool checks and records: the chart module it
// loads, the files an experiment lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace batch {

using TSha256Digest = std::array<uint8_t, 32>;

// A digest fed piece by piece: Add any number of times, then Finish once.
class TSha256 {
public:
    TSha256();
    void Add(const void* data, size_t size);
    void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
    TSha256Digest Finish();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t length_ = 0; // bytes added so far
};

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string Sha256Hex(const TSha256Digest& digest);
// The digest of bytes, in hexadecimal.
std::string Sha256Hex(std::string_view bytes);

} // namespace batch
