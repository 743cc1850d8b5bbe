// Bounded random testing of the pipe message readers (the host build runs it
// under AddressSanitizer): no line may crash or hang them, an accepted line
// must survive a write and a second read, a tag error must already be the
// answer for the line cut off right after the tag, and a line the JSON reader
// refuses is refused with its error or with an earlier tag error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz_mutation.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark {
namespace {

// Random lines tried in each run. Every fault that the seeds and edits could
// reach in test runs of the readers showed within the first few thousand.
constexpr std::size_t kRandomLines = 10000;

const std::vector<std::string>& seeds() {
    static const std::vector<std::string> s = {
        R"({"cmd":"set_autostart","enabled":true,"admin":false})",
        R"({"enabled":true,"x":[{"y":null}],"cmd":"set_hotkeys"})",
        R"({"cmd":"release_windows","hwnds":[-1,65810,9223372036854775807]})",
        R"(["adopt_windows",[1,2,3]])",
        R"({"cmd":"quit","cmd":"quit"})",
        R"({"type":"status","hidden":false,"elevated":true,"monitoring":true,"auto_hide_enabled":false})",
        R"({"type":"error","message":"核心响应超时 \"\n\u0001"})",
        R"(["state",true])",
        R"({"cmd":"nope",)",
    };
    return s;
}

std::string mutate(std::string text, std::mt19937_64& rng) {
    static const char kAlphabet[] = "{}[]\":,\\ntfu0123456789-+.eE \t\r\n\x00\x1f\xc3\xa9\xff"
                                    "cmdtypequi";
    static const fuzz::EditKinds kKinds{std::string_view(kAlphabet, sizeof kAlphabet - 1), 6, 2};
    // Beyond the byte edits: cut the text at the place, or insert the tail
    // of a seed there.
    return fuzz::mutate(std::move(text), rng, kKinds, [&](std::string& t, std::size_t pos, unsigned kind) {
        if (kind == 0) {
            t = t.substr(0, pos);
            return;
        }
        const std::string& other = seeds()[rng() % seeds().size()];
        t.insert(pos, other.substr(rng() % other.size()));
    });
}

std::size_t offset_of(std::string_view text, const json::Position& position) {
    std::size_t line = 1;
    std::size_t i = 0;
    while (line < position.line && i < text.size()) {
        if (text[i] == '\n') ++line;
        ++i;
    }
    return i + position.column;
}

bool is_tag_error(const json::Error& error, std::string_view tag) {
    return error.message.starts_with("unknown variant ") || error.message.ends_with("expected variant identifier") ||
           error.message == "duplicate field `" + std::string(tag) + "`";
}

template <typename Message>
void check_one(const std::string& input, std::string_view tag) {
    auto message = Message::deserialize(input);
    const auto document = json::parse(input);
    if (message) {
        ASSERT_TRUE(document.has_value()) << input;
        const std::string line = message->serialize();
        EXPECT_EQ(line.find('\n'), std::string::npos);
        auto again = Message::deserialize(line);
        ASSERT_TRUE(again.has_value()) << line << " -> " << again.error().text();
        EXPECT_EQ(*again, *message) << line;
        return;
    }
    const json::Error& error = message.error();
    ASSERT_FALSE(error.message.empty()) << input;
    if (is_tag_error(error, tag)) {
        ASSERT_TRUE(error.position.has_value()) << input;
        const std::size_t at = offset_of(input, *error.position);
        ASSERT_LE(at, input.size()) << input;
        auto cut = Message::deserialize(std::string_view(input).substr(0, at));
        ASSERT_FALSE(cut.has_value()) << input;
        EXPECT_EQ(cut.error(), error) << input;
        if (!document && document.error().message != "trailing characters") {
            EXPECT_LE(at, offset_of(input, *document.error().position)) << input;
        }
        return;
    }
    if (!document && document.error().message != "trailing characters") {
        EXPECT_EQ(error, document.error()) << input;
    }
}

void check_both(const std::string& input) {
    check_one<Command>(input, "cmd");
    check_one<Response>(input, "type");
}

TEST(PipeProtocolFuzz, RandomLinesNeverBreakTheReaders) {
    // A fixed seed and count: every run tries the same lines.
    const std::size_t count = fuzz::iterations(kRandomLines);
    std::mt19937_64 rng(0x9199e5u);
    for (std::size_t i = 0; i < count; ++i) {
        std::string input = mutate(seeds()[rng() % seeds().size()], rng);
        if (rng() % 8 == 0) input = mutate(input, rng);
        check_both(input);
        if (HasFatalFailure() || HasNonfatalFailure()) {
            ADD_FAILURE() << "line " << i << ": " << input;
            return;
        }
    }
}

TEST(PipeProtocolFuzz, LongAndDeepLinesStayBounded) {
    check_both(std::string(100000, '['));
    check_both(std::string(100000, '{'));
    check_both("{\"cmd\":" + std::string(100000, '['));
    check_both("[\"release_windows\",[" + std::string(50000, '1') + "]]");
    std::string many = R"({"cmd":"adopt_windows","hwnds":[)";
    for (int k = 0; k < 20000; ++k) many += std::to_string(k) + ",";
    check_both(many + "0]}");
}

}  // namespace
}  // namespace veilmark
