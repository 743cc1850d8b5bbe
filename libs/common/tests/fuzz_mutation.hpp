// What the fuzz tests of the readers share: how many inputs a random run
// tries and the random edits that turn a seed text into a test input.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace veilmark::fuzz {

// Inputs a random run tries: VEILMARK_FUZZ_ITERATIONS (for a longer run by
// hand), or the test's own count. A fixed count, not a time: the same inputs
// are tried on a fast machine and on a busy one.
inline std::size_t iterations(std::size_t count) {
    const char* text = std::getenv("VEILMARK_FUZZ_ITERATIONS");
    if (text == nullptr) return count;
    const long long wanted = std::atoll(text);
    return wanted > 0 ? static_cast<std::size_t>(wanted) : count;
}

struct EditKinds {
    // Bytes that are inserted or written over a byte; may hold NUL.
    std::string_view alphabet;
    // Each call makes 1 to max_edits edits.
    unsigned max_edits = 1;
    // How many edit kinds the caller adds to insert, erase and overwrite.
    unsigned extra_kinds = 0;
};

// Makes a few random edits to `text`. Each edit picks a place and a byte of
// the alphabet, then inserts the byte there, erases 1 to 4 bytes, overwrites
// one byte, or calls `extra(text, place, kind)` for the caller's own edit
// kind number `kind` (from 0 below extra_kinds).
template <typename ExtraEdit>
std::string mutate(std::string text, std::mt19937_64& rng, const EditKinds& kinds, ExtraEdit&& extra) {
    const int edits = 1 + static_cast<int>(rng() % kinds.max_edits);
    for (int e = 0; e < edits; ++e) {
        const std::size_t pos = text.empty() ? 0 : rng() % (text.size() + 1);
        const char c = kinds.alphabet[rng() % kinds.alphabet.size()];
        const auto kind = rng() % (3 + kinds.extra_kinds);
        switch (kind) {
        case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
        case 1:
            if (pos < text.size()) text.erase(pos, 1 + rng() % 4);
            break;
        case 2:
            if (pos < text.size()) text[pos] = c;
            break;
        default: extra(text, pos, static_cast<unsigned>(kind - 3));
        }
    }
    return text;
}

}  // namespace veilmark::fuzz
