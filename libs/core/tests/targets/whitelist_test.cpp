// Which processes the whitelist exempts from hiding, freezing and muting.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veilmark/core/targets/whitelist.hpp"

namespace veilmark {
namespace {

// Builds one rule for the table below. by_name picks the candidate: true compares against the
// process name, false against the image path. The three flags give ignore_hide, ignore_freeze and
// ignore_mute in that order. A regex, when given, is used for matching in place of the plain
// process or path text.
WhitelistRule rule(std::string process, std::string path, bool by_name, bool hide, bool freeze, bool mute,
                   std::optional<std::string> regex = std::nullopt) {
    WhitelistRule r;
    r.process = std::move(process);
    r.path = std::move(path);
    r.regex = std::move(regex);
    r.by_name = by_name;
    r.ignore_hide = hide;
    r.ignore_freeze = freeze;
    r.ignore_mute = mute;
    return r;
}

// One row of the table. match_whitelist(rules, path, process, kind) must return exempt, and name
// is printed when it does not.
struct Case {
    std::string name;
    std::vector<WhitelistRule> rules;
    std::string path;
    std::string process;
    WhitelistKind kind;
    bool exempt;
};

// Short names that keep each table row on a line or two.
constexpr auto Hide = WhitelistKind::Hide;
constexpr auto Freeze = WhitelistKind::Freeze;
constexpr auto Mute = WhitelistKind::Mute;

TEST(MatchWhitelist, Cases) {
    // The default list exempts explorer from hiding and freezing but not from muting. The name is
    // compared with case ignored, so "Explorer.EXE" matches.
    const std::vector<WhitelistRule> defaults = default_whitelist();
    const std::string explorer_path = R"(C:\Windows\explorer.exe)";
    // Rows with {} as rules reach the built-in entry alone. That entry exempts "CORE.EXE" and
    // "veilmark.exe" from freezing only, and it compares the whole name, so "core.exe.bak" misses.
    // Pattern rows show three rules. An empty candidate skips the rule, a pattern like "((" that
    // does not compile skips only its own rule, and "^b" beats the plain name "a.exe", so that
    // rule does not match.
    const Case cases[] = {
        {"default list: explorer is never hidden", defaults, explorer_path, "Explorer.EXE", Hide, true},
        {"default list: explorer is never frozen", defaults, explorer_path, "explorer.exe", Freeze, true},
        {"default list: explorer may be muted", defaults, explorer_path, "explorer.exe", Mute, false},
        {"default list: other programs are not exempt", defaults, R"(C:\App\app.exe)", "app.exe", Hide, false},
        {"the agent is never frozen, even with no rules", {}, "", "CORE.EXE", Freeze, true},
        {"the agent under its product name", {}, R"(C:\Veilmark\Veilmark.exe)", "veilmark.exe", Freeze, true},
        {"the built-in entry is for freezing only", {}, "", "Veilmark.exe", Hide, false},
        {"the built-in entry compares the whole name", {}, "", "core.exe.bak", Freeze, false},
        {"by path, case ignored", {rule("", R"(C:\Games\Game.exe)", false, true, false, false)},
         R"(c:\games\GAME.exe)", "game.exe", Hide, true},
        {"by path: another folder is another program", {rule("", R"(C:\Games\Game.exe)", false, true, false, false)},
         R"(D:\Games\Game.exe)", "game.exe", Hide, false},
        {"by path: an unknown path is never matched", {rule("", "", false, true, true, true)}, "", "x.exe", Hide,
         false},
        {"by name: an empty rule name matches nothing", {rule("", "", true, true, true, true)}, "", "", Hide, false},
        {"only the flag of the kind counts", {rule("app.exe", "", true, true, false, false)}, "", "app.exe", Mute,
         false},
        {"pattern on the name", {rule("", "", true, false, false, true, "^(?i)music.*\\.exe$")}, "", "MusicBox.exe",
         Mute, true},
        {"pattern on the path", {rule("", "", false, false, true, false, R"(\\Steam\\)")}, R"(C:\Steam\a.exe)",
         "a.exe", Freeze, true},
        {"pattern against an empty candidate is passed over", {rule("", "", false, true, false, false, "")}, "",
         "a.exe", Hide, false},
        {"a pattern that does not compile is passed over, later rules still count",
         {rule("", "", true, true, false, false, "(("), rule("a.exe", "", true, true, false, false)}, "", "a.exe",
         Hide, true},
        {"a pattern wins over the plain text of the same rule",
         {rule("a.exe", "", true, true, false, false, "^b")}, "", "a.exe", Hide, false},
    };
    // Every row is checked even after a failure, and the streamed name shows which row failed.
    for (const Case& c : cases) EXPECT_EQ(match_whitelist(c.rules, c.path, c.process, c.kind), c.exempt) << c.name;
}

// Of the three lists here, only the one holding a by-path rule with ignore_freeze set needs image
// paths. By-path rules for hiding or muting and the default list need none.
TEST(MatchWhitelist, ImagePathsAreNeededOnlyForPathBasedFreezeRules) {
    EXPECT_FALSE(whitelist_needs_image_paths(default_whitelist()));
    EXPECT_FALSE(whitelist_needs_image_paths(std::vector{rule("", "C:\\a.exe", false, true, false, true)}));
    EXPECT_TRUE(whitelist_needs_image_paths(std::vector{rule("", "C:\\a.exe", false, false, true, false)}));
}

}  // namespace
}  // namespace veilmark
