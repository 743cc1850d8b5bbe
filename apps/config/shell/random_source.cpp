/*
 * Formats random bytes as lower-case hex or as a 64-bit number, drawing every byte from one call
 * of the given source.
 */
#include "shell/random_source.hpp"

#include <vector>

namespace veilmark::config {

std::string random_hex(const RandomSource& random, std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    random(buffer);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (std::uint8_t b : buffer) {
        // High nibble first: byte 0xA5 gives "a5", so n bytes always give 2n characters.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::uint64_t random_u64(const RandomSource& random) {
    std::uint8_t buffer[8];
    random(buffer);
    std::uint64_t value = 0;
    // The first byte lands in the top eight bits.
    for (std::uint8_t b : buffer) value = (value << 8) | b;
    return value;
}

}  // namespace veilmark::config
