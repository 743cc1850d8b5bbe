/*
 * Measures how broad each regular expression is by counting how many of a fixed set of sample
 * texts it matches. A xorshift generator with a constant seed builds the samples once. Some
 * samples are program paths under a few root folders, and the rest are random strings drawn from
 * 88 characters. regex_breadth compiles each pattern through the shared cache and counts the
 * samples in which it finds a match.
 */
#include "commands/regex_breadth.hpp"

#include <array>
#include <string_view>

#include "veilmark/common/utf8.hpp"
#include "veilmark/core/targets/regex_cache.hpp"

namespace veilmark::config {

namespace {

constexpr std::uint64_t kSeed = 0x5A17C0DE12349E77;
constexpr std::uint64_t kMultiplier = 0x2545F4914F6CDD1D;

// Letters, digits, some punctuation, an em dash, a middle dot and fifteen
// Chinese characters common in window titles.
constexpr std::array<char32_t, 88> kCharacters = {
    U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o', U'p', U'q', U'r',
    U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J',
    U'K', U'L', U'M', U'N', U'O', U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'0', U'1',
    U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U' ', U'-', U'_', U'.', U',', U'(', U')', U'[', U']',
    U'\u2014', U'\u00B7', U'文', U'档', U'窗', U'口', U'设', U'置', U'浏', U'览', U'器', U'音', U'乐', U'视', U'频',
    U'聊', U'天',
};

constexpr std::array<std::string_view, 6> kRoots = {
    "C:\\Program Files",    "C:\\Program Files (x86)", "C:\\Windows\\System32",
    "D:\\Games",            "E:\\我的程序",            "C:\\Users\\Public\\AppData\\Local",
};

// xorshift64* with a bound.
class BreadthRng {
public:
    std::uint64_t next(std::uint64_t bound) {
        std::uint64_t x = state_;
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        state_ = x;
        // The product wraps modulo 2^64 before the remainder; bound must be nonzero because the
        // remainder divides by it.
        return (x * kMultiplier) % bound;
    }

    std::string text(std::uint64_t length) {
        std::string out;
        // Each character costs one draw and is appended as UTF-8, so the byte length can exceed
        // length; the Chinese characters take three bytes each.
        for (std::uint64_t i = 0; i < length; ++i) append_utf8(out, kCharacters[next(kCharacters.size())]);
        return out;
    }

private:
    std::uint64_t state_ = kSeed;
};

std::vector<std::string> build_samples() {
    BreadthRng rng;
    std::vector<std::string> samples;
    samples.reserve(kBreadthSampleCount);
    for (std::size_t i = 0; i < kBreadthSampleCount; ++i) {
        // Three of every ten indices (0–2, 10–12, …) become paths: 60 of the 200 samples.
        if (i % 10 < 3) {
            // Draw order: root, length, characters.
            const std::string_view root = kRoots[rng.next(kRoots.size())];
            // Path names run from 3 to 11 characters.
            const std::uint64_t length = rng.next(9) + 3;
            std::string sample(root);
            sample.append("\\").append(rng.text(length)).append(".exe");
            samples.push_back(std::move(sample));
        } else {
            // The other samples run from 1 to 40 characters, and the length is drawn before the
            // characters.
            samples.push_back(rng.text(rng.next(40) + 1));
        }
    }
    return samples;
}

}  // namespace

const std::vector<std::string>& regex_breadth_samples() {
    // Built on the first call only; C++ runs a static local's initializer once, even when first
    // calls overlap.
    static const std::vector<std::string> samples = build_samples();
    return samples;
}

std::vector<std::optional<std::uint32_t>> regex_breadth(const std::vector<std::string>& patterns) {
    std::vector<std::optional<std::uint32_t>> counts;
    counts.reserve(patterns.size());
    for (const std::string& pattern : patterns) {
        const CompiledRegex regex = cached_regex(pattern);
        // A pattern that does not compile gets none, which is distinct from a count of 0.
        if (!regex) {
            counts.emplace_back(std::nullopt);
            continue;
        }
        std::uint32_t matched = 0;
        for (const std::string& sample : regex_breadth_samples()) {
            // A match anywhere in the sample counts, not only a match of the whole sample.
            if (regex_search(*regex, sample)) ++matched;
        }
        counts.emplace_back(matched);
    }
    return counts;
}

}  // namespace veilmark::config
