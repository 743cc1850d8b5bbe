// Bounded random testing of the reader: no input may crash it, hang it or read
// out of bounds (the host build runs this under AddressSanitizer), and every
// accepted document must survive a write and a second read unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz_mutation.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark::json {
namespace {

// Mutated inputs tried in each run.
constexpr std::size_t kRandomMutations = 20000;

const std::vector<std::string>& seeds() {
    static const std::vector<std::string> s = {
        R"({"version":"v3.0.0.0","setting":{"mouse":{"middle":{"enabled":true,"clicks":2}}},"whitelist":null})",
        R"([1,-2,3.5e-3,"x\u00e9\ud83d\ude00",true,false,null,{"a":[]}])",
        R"({"cmd":"release_windows","hwnds":[-1,65810]})",
        R"("\b\f\n\r\t\"\\\/")",
        R"([[[[{"k":{"k":[0,1e308,-0]}}]]]])",
        "{\"title\":\"无标题窗口\",\"PID\":4294967295,\"hwnd\":-9223372036854775808}",
    };
    return s;
}

std::string mutate(std::string text, std::mt19937_64& rng) {
    static const char kAlphabet[] = "{}[]\":,\\ntfu0123456789-+.eE \t\r\n\x00\x1f\x7f\xc3\xa9\xed\xa0\x80\xff";
    static const fuzz::EditKinds kKinds{std::string_view(kAlphabet, sizeof kAlphabet - 1), 8, 1};
    // Beyond the byte edits: join a prefix to a suffix of the text.
    return fuzz::mutate(std::move(text), rng, kKinds, [&](std::string& t, std::size_t pos, unsigned) {
        if (!t.empty()) t = t.substr(0, pos) + t.substr(rng() % t.size());
    });
}

void check_one(const std::string& input) {
    auto v = parse(input);
    if (!v) {
        EXPECT_FALSE(v.error().message.empty());
        ASSERT_TRUE(v.error().position.has_value());
        return;
    }
    const std::string compact = write_compact(*v);
    auto again = parse(compact);
    ASSERT_TRUE(again.has_value()) << compact << " -> " << again.error().text();
    EXPECT_EQ(write_compact(*again), compact);
    EXPECT_EQ(write_compact(*parse(write_pretty(*v))), compact);
    // The configuration reader must turn anything into a value or an error.
    Value copy = *v;
    keep_last_duplicates(copy);
    strip_nulls(copy);
    (void)deserialize_config(copy);
}

TEST(JsonFuzz, RandomMutationsNeverBreakTheReader) {
    // A fixed seed and count: every run tries the same inputs.
    const std::size_t count = fuzz::iterations(kRandomMutations);
    std::mt19937_64 rng(0x5eed1e55u);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& seed = seeds()[rng() % seeds().size()];
        std::string input = mutate(seed, rng);
        if (rng() % 16 == 0) input = mutate(input, rng);
        check_one(input);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "input " << i << ": " << input;
            return;
        }
    }
}

TEST(JsonFuzz, RandomBytesNeverBreakTheReader) {
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        std::string input(rng() % 64, '\0');
        for (char& c : input) c = static_cast<char>(rng() & 0xFF);
        check_one(input);
        if (HasFatalFailure()) return;
    }
}

TEST(JsonFuzz, DeepAndLongInputsStayBounded) {
    check_one(std::string(100000, '['));
    check_one(std::string(100000, '{'));
    check_one("\"" + std::string(1 << 20, 'a') + "\"");
    check_one(std::string(5000, '1'));
    check_one("1e" + std::string(5000, '9'));
    check_one("0." + std::string(5000, '0') + "1e-99999999999");
}

}  // namespace
}  // namespace veilmark::json
