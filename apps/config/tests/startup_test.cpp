// Start-up: the logging settings read from config.json, log pruning against
// an injected "today", and the hand-off message of a second start.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shell/hand_off.hpp"
#include "shell/launch_policy.hpp"
#include "shell/startup_logging.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

TEST(StartupLogging, ThresholdAndRetentionFromTheFile) {
    struct Case {
        std::optional<std::string_view> text;
        LogLevel threshold;
        std::uint32_t retention;
    };
    // Missing, unparsable or empty text and an unknown level name all give Warn with 7 days; level
    // names match in any case ("DEBUG" gives Debug), and a retention of 0 is kept as given, not
    // replaced by 7.
    const std::vector<Case> cases = {
        {std::nullopt, LogLevel::Warn, 7},
        {"not json", LogLevel::Warn, 7},
        {"{}", LogLevel::Warn, 7},
        {R"({"setting":{"log_level":" Warning "}})", LogLevel::Warn, 7},
        {R"({"setting":{"log_level":"verbose"}})", LogLevel::Warn, 7},
        {R"({"setting":{"log_level":"DEBUG"}})", LogLevel::Debug, 7},
        {R"({"setting":{"log_level":"info","log_retention_days":0}})", LogLevel::Info, 0},
        {R"({"setting":{"log_level":"error","log_retention_days":1}})", LogLevel::Error, 1},
    };
    // Each field is checked on its own, and the message shows the case's text or "(none)" when the
    // file is absent.
    for (const Case& c : cases) {
        LoggingPlan plan = logging_plan_from(c.text);
        EXPECT_EQ(plan.threshold, c.threshold) << c.text.value_or("(none)");
        EXPECT_EQ(plan.retention_days, c.retention) << c.text.value_or("(none)");
    }
}

TEST(StartupLogging, PrunesByTheInjectedDayAndKeepsEverythingAtZero) {
    // With retention 1 and today at 2024-03-10, the expected list below shows that
    // "Veilmark-2024-3-9.log", "Tarnwick-2023-12-31.log" and "Veilmark-2024-02-31.log" are
    // deleted; today's, tomorrow's, month 13, day 32, the "-2" suffix, the .txt and the lowercase
    // name stay.
    const std::int64_t today = days_from_civil(2024, 3, 10);
    const std::vector<std::string> names = {
        "Veilmark-2024-3-9.log",    "Veilmark-2024-03-10.log", "Tarnwick-2023-12-31.log", "Veilmark-2024-03-11.log",
        "veilmark-2024-01-05.log",  "Veilmark-2024-01-05.txt", "Veilmark-2024-01-05-2.log", "Veilmark-2024-13-01.log",
        "Veilmark-2024-01-32.log",  "Veilmark-2024-02-31.log",
    };
    auto make_folder = [&](const std::filesystem::path& dir) {
        // A directory with an old log's name must survive pruning because only regular files are
        // candidates.
        std::filesystem::create_directories(dir / "Veilmark-2020-01-01.log");  // a folder stays
        for (const std::string& name : names) std::ofstream(dir / name) << "x";
    };
    auto remaining = [](const std::filesystem::path& dir) {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        return left;
    };
    testing::TempDir temp;
    const auto off = temp.path() / "off";
    make_folder(off);
    // Retention 0 must run before any other plan in this process, since the probe below relies on
    // no log folder being registered yet.
    apply_logging_plan({LogLevel::Warn, 0}, off, today);
    EXPECT_EQ(remaining(off).size(), names.size() + 1) << "retention 0 deletes nothing";
    // Nor does it register the folder: a warning now reaches no file there.
    // (This test registers the first log folder of its process, below.)
    log_warn("retention 0 probe");
    EXPECT_EQ(remaining(off).size(), names.size() + 1) << "retention 0 writes no log file";

    const auto one = temp.path() / "one";
    make_folder(one);
    apply_logging_plan({LogLevel::Warn, 1}, one, today);
    EXPECT_EQ(remaining(one), (std::vector<std::string>{
                                  "Veilmark-2020-01-01.log", "Veilmark-2024-01-05-2.log", "Veilmark-2024-01-05.txt",
                                  "Veilmark-2024-01-32.log", "Veilmark-2024-03-10.log", "Veilmark-2024-03-11.log",
                                  "Veilmark-2024-13-01.log", "veilmark-2024-01-05.log"}));
}

// The system as planted by a row: the variables and App Paths entries it
// holds; every question the policy asks is recorded.
struct PlantedSystem {
    // Environment variables by name; a name not in the map reads as unset.
    std::map<std::string, std::string> variables;
    // App Paths entries keyed by scope and executable name, each holding the program path it
    // points to.
    std::map<std::pair<AppPathsScope, std::string>, std::string> app_paths;
    // Every lookup in the order made, as "var NAME", "user exe" or "machine exe".
    std::vector<std::string> asked;

    // The lambdas capture this, so the PlantedSystem must outlive the returned LaunchSources.
    LaunchSources sources() {
        LaunchSources s;
        s.variable = [this](std::string_view name) -> std::optional<std::string> {
            asked.push_back("var " + std::string(name));
            auto found = variables.find(std::string(name));
            if (found == variables.end()) return std::nullopt;
            return found->second;
        };
        s.app_path = [this](AppPathsScope scope, std::string_view exe) -> std::optional<std::filesystem::path> {
            asked.push_back(std::string(scope == AppPathsScope::User ? "user " : "machine ") + std::string(exe));
            auto found = app_paths.find({scope, std::string(exe)});
            if (found == app_paths.end()) return std::nullopt;
            return std::filesystem::path(found->second);
        };
        return s;
    }
};

TEST(LaunchPolicy, EachSource) {
    using enum AppPathsScope;
    // One row per source: the page face, browser path and URL file the plan must give when only
    // that source (beside the machine chrome.exe) is planted.
    struct Row {
        std::string_view planted;  // the one source the row plants
        PageFace face;
        std::string browser;  // "" for none
        std::string url_file;
    };
    // Every row but the last also plants a machine-wide chrome.exe.
    const std::vector<Row> rows = {
        {"nothing", PageFace::Browser, "M:/chrome.exe", ""},
        {"VEILMARK_SHELL", PageFace::Headless, "", "U:/url.txt"},
        {"VEILMARK_BROWSER", PageFace::Browser, "U:/marker.exe", ""},
        {"user msedge.exe", PageFace::Browser, "U:/msedge.exe", ""},
        {"user chrome.exe", PageFace::Browser, "U:/chrome.exe", ""},
        {"machine msedge.exe", PageFace::Browser, "M:/msedge.exe", ""},
        {"no machine browser", PageFace::DefaultBrowser, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.planted));
        PlantedSystem system;
        // The machine chrome.exe is the fallback every row plants; a row passes only if its own
        // source wins over it, and without it the plan falls to DefaultBrowser.
        if (!row.planted.starts_with("no machine browser")) system.app_paths[{Machine, "chrome.exe"}] = "M:/chrome.exe";
        // The headless row plants both variables; its plan carries the URL file and no browser.
        if (row.planted == "VEILMARK_SHELL") {
            system.variables["VEILMARK_SHELL"] = "headless";
            system.variables["VEILMARK_SHELL_URL_FILE"] = "U:/url.txt";
        }
        if (row.planted == "VEILMARK_BROWSER") system.variables["VEILMARK_BROWSER"] = "U:/marker.exe";
        if (row.planted == "user msedge.exe") system.app_paths[{User, "msedge.exe"}] = "U:/msedge.exe";
        if (row.planted == "user chrome.exe") system.app_paths[{User, "chrome.exe"}] = "U:/chrome.exe";
        if (row.planted == "machine msedge.exe") system.app_paths[{Machine, "msedge.exe"}] = "M:/msedge.exe";

        LaunchPlan plan = plan_launch(system.sources());
        EXPECT_EQ(plan.face, row.face);
        // An absent path reads as "", so rows with no browser or no URL file compare against "".
        EXPECT_EQ(plan.browser.value_or("").generic_string(), row.browser);
        EXPECT_EQ(plan.url_file.value_or("").generic_string(), row.url_file);
    }
}

TEST(HandOff, MessageRoundTripAndChecks) {
    // The first argument is the program's own path; the non-ASCII argument checks the text
    // survives encoding.
    HandOff sent{{"C:\\app\\veilmark-config.exe", "about", "中文"}, "C:\\work"};
    auto text = encode_hand_off(sent);
    ASSERT_TRUE(text.has_value());
    auto got = decode_hand_off(kHandOffMagic, *text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->args, sent.args);
    EXPECT_EQ(got->cwd, sent.cwd);

    // Rejected: a wrong magic, a non-string argument, a top-level array, truncated JSON and text
    // one byte over the limit.
    EXPECT_FALSE(decode_hand_off(kHandOffMagic + 1, *text).has_value());
    EXPECT_FALSE(decode_hand_off(kHandOffMagic, "{\"args\":[1]}").has_value());
    EXPECT_FALSE(decode_hand_off(kHandOffMagic, "[\"about\"]").has_value());
    EXPECT_FALSE(decode_hand_off(kHandOffMagic, "{\"args\":[\"about\"").has_value());
    EXPECT_FALSE(decode_hand_off(kHandOffMagic, std::string(kHandOffMaxBytes + 1, ' ')).has_value());
    // A single argument of the full limit is refused because the framing pushes the text past it.
    EXPECT_FALSE(encode_hand_off({{std::string(kHandOffMaxBytes, 'a')}, ""}).has_value());
}

TEST(HandOff, EncoderAndDecoderAgreeOnTheLimit) {
    // {"args":["aaa…"],"cwd":""} is the argument plus 22 bytes.
    const std::size_t frame = std::string(R"({"args":[""],"cwd":""})").size();
    const struct {
        std::size_t bytes;
        bool accepted;
    } cases[] = {{kHandOffMaxBytes - 1, true}, {kHandOffMaxBytes, true}, {kHandOffMaxBytes + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const HandOff message{{std::string(c.bytes - frame, 'a')}, ""};
        auto text = encode_hand_off(message);
        EXPECT_EQ(text.has_value(), c.accepted);
        // When the encoder refuses, the same text is built by hand so the decoder is also tried at
        // the over-limit size.
        const std::string bytes = text ? *text : R"({"args":[")" + message.args[0] + R"("],"cwd":""})";
        ASSERT_EQ(bytes.size(), c.bytes);
        auto decoded = decode_hand_off(kHandOffMagic, bytes);
        EXPECT_EQ(decoded.has_value(), c.accepted);
        if (decoded) {
            EXPECT_EQ(decoded->args, message.args);
        }
    }
}

TEST(HandOff, EventsAndStartupAction) {
    using V = std::vector<std::string>;
    // With only the program path no events come; repeats collapse, restore is sent before about
    // whatever their order, and names match only in lower case.
    EXPECT_EQ(hand_off_events({"p"}), V{});
    EXPECT_EQ(hand_off_events({"p", "about", "restore", "restore"}), (V{"open-restore", "open-about"}));
    EXPECT_EQ(hand_off_events({"p", "About", "RESTORE"}), V{});
    // The first element is skipped as the program path, "x" is passed over, and the first known
    // action wins, so "about" beats the later "restore".
    EXPECT_EQ(startup_action_of({"p", "x", "about", "restore"}), "about");
    EXPECT_EQ(startup_action_of({"p", "About"}), "");
    EXPECT_EQ(startup_action_of({"restore"}), "") << "the program path is not an argument";
}

}  // namespace
}  // namespace veilmark::config
