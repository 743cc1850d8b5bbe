// The settings program runs at the user's level only: the decision of core
// and of the settings program for every start, the child check, the marker
// and the texts of the boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veilmark/core/shell/user_level.hpp"

namespace veilmark {
namespace {

// Only a Limited or Default token counts as not elevated; an Unknown type counts as elevated, so a
// token that cannot be read never lets the program run as it is.
TEST(UserLevel, ElevatedOnlyForAFullOrUnreadableToken) {
    EXPECT_TRUE(runs_elevated(TokenElevationType::Full));
    EXPECT_TRUE(runs_elevated(TokenElevationType::Unknown)) << "an unreadable token trusts nothing";
    EXPECT_FALSE(runs_elevated(TokenElevationType::Limited));
    EXPECT_FALSE(runs_elevated(TokenElevationType::Default)) << "no split token: nothing to climb to";
}

TEST(UserLevel, EveryStartIsDecided) {
    using enum LevelStep;
    struct Row {
        bool elevated;
        Starter starter;
        ShellToken shell;
        LevelStep step;
    };
    // The table covers all 2 × 3 × 3 = 18 combinations. Without elevation the step is always AsIs.
    // When elevated, AtUserLevel comes only from a shell token that is not full together with a
    // starter other than SecondStart; a missing or full shell token gives Refuse, and SecondStart
    // gives Refuse whatever the shell holds, so a start at user level cannot repeat itself.
    const std::vector<Row> rows = {
        // Not elevated: core starts it as it is, the program serves its page.
        {false, Starter::Core, ShellToken::Missing, AsIs},
        {false, Starter::Core, ShellToken::Full, AsIs},
        {false, Starter::Core, ShellToken::NotFull, AsIs},
        {false, Starter::User, ShellToken::Missing, AsIs},
        {false, Starter::User, ShellToken::Full, AsIs},
        {false, Starter::User, ShellToken::NotFull, AsIs},
        {false, Starter::SecondStart, ShellToken::Missing, AsIs},
        {false, Starter::SecondStart, ShellToken::Full, AsIs},
        {false, Starter::SecondStart, ShellToken::NotFull, AsIs},
        // Elevated: only the shell's own, lower token starts it; never as it is.
        {true, Starter::Core, ShellToken::Missing, Refuse},
        {true, Starter::Core, ShellToken::Full, Refuse},
        {true, Starter::Core, ShellToken::NotFull, AtUserLevel},
        {true, Starter::User, ShellToken::Missing, Refuse},
        {true, Starter::User, ShellToken::Full, Refuse},
        {true, Starter::User, ShellToken::NotFull, AtUserLevel},
        // A start made at the user's level that is still elevated never tries again.
        {true, Starter::SecondStart, ShellToken::Missing, Refuse},
        {true, Starter::SecondStart, ShellToken::Full, Refuse},
        {true, Starter::SecondStart, ShellToken::NotFull, Refuse},
    };
    for (const Row& row : rows) {
        // The trace prints the enums as numbers so that a failing row can be found in the table.
        SCOPED_TRACE(testing::Message() << "elevated " << row.elevated << ", starter "
                                        << static_cast<int>(row.starter) << ", shell "
                                        << static_cast<int>(row.shell));
        EXPECT_EQ(decide_level(row.elevated, row.starter, row.shell), row.step);
    }
    // child_may_run is the inverse of the child's elevation.
    EXPECT_TRUE(child_may_run(false));
    EXPECT_FALSE(child_may_run(true)) << "a child that is still elevated is ended unresumed";
}

TEST(UserLevel, TheMarkerIsTakenOutAndThePageKept) {
    const std::vector<std::string> marked = {"restore", std::string(kUserLevelMarker), "about"};
    // The marker is removed wherever it stands and the other arguments keep their order, so the
    // page word after it survives.
    const LevelArguments split = split_level_marker(marked);
    EXPECT_TRUE(split.marked);
    EXPECT_EQ(split.rest, (std::vector<std::string>{"restore", "about"}));
    const std::vector<std::string> plain = {"about"};
    EXPECT_FALSE(split_level_marker(plain).marked);
    // Without the marker the arguments come back unchanged.
    EXPECT_EQ(split_level_marker(plain).rest, plain);
    // Only the exact marker counts.
    const std::vector<std::string> near = {"--USER-LEVEL-START", "--user-level-start=1"};
    // Neither a case change nor an appended value matches, so neither argument is taken as the
    // marker.
    EXPECT_FALSE(split_level_marker(near).marked);
}

TEST(UserLevel, TheBoxesSayWhyInEachLanguage) {
    for (UiLanguage language : {UiLanguage::ZhCN, UiLanguage::En, UiLanguage::ZhTW}) {
        SCOPED_TRACE(static_cast<int>(language));
        // In each language the StartFailed text must carry the system's error text passed in and
        // leave no unfilled brace placeholder.
        const std::string failed = core_settings_refused_text(language, UserLevelFailure::StartFailed, "拒绝访问 (os error 5)");
        EXPECT_NE(failed.find("拒绝访问 (os error 5)"), std::string::npos) << failed;
        EXPECT_EQ(failed.find('{'), std::string::npos) << failed;
        const std::string missing = core_settings_refused_text(language, UserLevelFailure::ShellMissing, "");
        EXPECT_EQ(missing.find('{'), std::string::npos) << missing;
        // ShellMissing and ChildElevated give different texts, so the user can tell the two
        // failures apart.
        EXPECT_NE(missing, core_settings_refused_text(language, UserLevelFailure::ChildElevated, ""));
        EXPECT_FALSE(settings_elevated_text(language).empty());
    }
    // These checks tie the texts to particular wording, so changing a translation means changing
    // them too.
    EXPECT_NE(core_settings_refused_text(UiLanguage::En, UserLevelFailure::ShellElevated, "").find("administrator"),
              std::string::npos);
    EXPECT_NE(settings_elevated_text(UiLanguage::En).find("Start Veilmark normally"), std::string::npos);
    EXPECT_NE(settings_elevated_text(UiLanguage::ZhCN).find("以管理员身份运行"), std::string::npos);
    EXPECT_NE(settings_elevated_text(UiLanguage::ZhTW).find("系統管理員"), std::string::npos);
}

}  // namespace
}  // namespace veilmark
