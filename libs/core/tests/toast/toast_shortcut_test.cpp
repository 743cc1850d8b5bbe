// The Start-menu shortcut set-up over a scripted shell: which candidate is
// used, patched or written, and what is logged.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/toast/toast_shortcut.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;

// A shell whose shortcuts live in a map: path text → (target, carries id).
class ScriptedShell : public ShortcutShell {
public:
    // One shortcut in the fake shell. has_id is the answer carries_app_id gives, and
    // working_folder is set only by create.
    struct Link {
        fs::path target;
        bool has_id = false;
        std::optional<fs::path> working_folder;
    };
    // Keyed by path_text, so tests index entries with the same strings the code under test
    // produces.
    std::map<std::string, Link> links;
    // An ordered record of id checks, patches and creates; exists and target_of are not recorded.
    std::vector<std::string> calls;
    bool patch_fails = false;
    bool create_fails = false;
    // The tests expect set_up_shortcut to call settle once after a patch or create, and never when
    // it finds a registered shortcut or fails.
    int settles = 0;

    bool exists(const fs::path& link) override { return links.contains(path_text(link)); }
    bool carries_app_id(const fs::path& link) override {
        // Recorded even for paths absent from the map, which lets tests see every candidate that
        // was inspected.
        calls.push_back("id? " + path_text(link));
        auto it = links.find(path_text(link));
        return it != links.end() && it->second.has_id;
    }
    std::optional<fs::path> target_of(const fs::path& link) override {
        auto it = links.find(path_text(link));
        if (it == links.end()) return std::nullopt;
        return it->second.target;
    }
    std::expected<void, std::string> add_app_id(const fs::path& link) override {
        calls.push_back("patch " + path_text(link));
        if (patch_fails) return std::unexpected(std::string("denied"));
        // operator[] would insert a default entry for an unknown path, but set_up_shortcut only
        // patches shortcuts it found.
        links[path_text(link)].has_id = true;
        return {};
    }
    std::expected<void, std::string> create(const fs::path& link, const fs::path& target,
                                            const std::optional<fs::path>& working_folder) override {
        calls.push_back("create " + path_text(link));
        if (create_fails) return std::unexpected(std::string("disk full"));
        // The new entry already carries the id, so a second set-up over the same shell would find
        // it registered.
        links[path_text(link)] = Link{target, true, working_folder};
        return {};
    }
    // Always false, which is why the expected log lines end in "=false".
    bool app_id_claimed() override { return false; }
    void settle() override { ++settles; }
};

class ShortcutSetupTest : public ::testing::Test {
protected:
    // Relative paths that never touch the disk; only the map stands in for the file system.
    const fs::path user = fs::path("U") / "Programs";
    const fs::path common = fs::path("C") / "Programs";
    const fs::path exe = fs::path("D") / "Apps" / "Veilmark" / "Veilmark.exe";
    ShortcutFolders folders{user, common};
    ScriptedShell shell;
    testing::LogCapture& log = testing::LogCapture::instance();

    // The flat shortcut in the user folder, which is both the first candidate and where new
    // shortcuts are written.
    std::string user_link() const { return path_text(user / "Veilmark.lnk"); }
    std::string nested(const fs::path& folder) const { return path_text(folder / "Veilmark" / "Veilmark.lnk"); }
};

TEST_F(ShortcutSetupTest, CandidatesInOrderSkippingUnresolvedFolders) {
    // Order is the user folder before the common one, and in each folder the flat link before the
    // nested one. An unresolved folder contributes nothing.
    EXPECT_EQ(shortcut_candidates(folders),
              (std::vector<fs::path>{user / "Veilmark.lnk", user / "Veilmark" / "Veilmark.lnk",
                                     common / "Veilmark.lnk", common / "Veilmark" / "Veilmark.lnk"}));
    EXPECT_EQ(shortcut_candidates({std::nullopt, common}),
              (std::vector<fs::path>{common / "Veilmark.lnk", common / "Veilmark" / "Veilmark.lnk"}));
    EXPECT_TRUE(shortcut_candidates({}).empty());
}

// Only ASCII letters are folded: a trailing blank differs, and so do Ä and ä.
TEST_F(ShortcutSetupTest, ExecutablePathsCompareAsciiCaseOnly) {
    EXPECT_TRUE(same_executable_path(fs::path("C:/Apps/VEILMARK.EXE"), fs::path("c:/apps/veilmark.exe")));
    EXPECT_FALSE(same_executable_path(fs::path("C:/Apps/Veilmark.exe"), fs::path("C:/Apps/Veilmark.exe ")));
    EXPECT_FALSE(same_executable_path(fs::path(u8"C:/Äpps/v.exe"), fs::path(u8"C:/äpps/v.exe")));
}

// Candidates are inspected in order, and every one up to the match is asked for the id, even paths
// with no shortcut. The search stops at the first shortcut that carries it, and nothing is
// settled.
TEST_F(ShortcutSetupTest, AnAllUsersShortcutWithTheIdIsUsedAsItIs) {
    shell.links[nested(common)] = {exe, true};
    EXPECT_EQ(set_up_shortcut(shell, folders, exe), ShortcutSetup::AlreadyRegistered);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"id? " + user_link(), "id? " + nested(user),
                                                     "id? " + path_text(common / "Veilmark.lnk"),
                                                     "id? " + nested(common)}));
    EXPECT_EQ(shell.settles, 0);
}

TEST_F(ShortcutSetupTest, AnOlderShortcutToThisProgramIsPatchedInPlace) {
    const std::string patched_line = "已给开始菜单里的快捷方式补上 AppUserModelID（旧版安装器没写）: " + nested(user) +
                                     "｜通知平台已认领=false";
    const std::size_t before = log.count(patched_line);
    // This link carries no id and points elsewhere, so it is passed over and left unpatched.
    shell.links[user_link()] = {fs::path("D") / "Other" / "other.exe", false};
    // Same program as exe apart from ASCII case, so this one is patched rather than replaced.
    shell.links[nested(user)] = {fs::path("d") / "APPS" / "veilmark" / "VEILMARK.exe", false};
    EXPECT_EQ(set_up_shortcut(shell, folders, exe), ShortcutSetup::Patched);
    EXPECT_TRUE(shell.links[nested(user)].has_id);
    EXPECT_FALSE(shell.links[user_link()].has_id);
    EXPECT_EQ(shell.calls.back(), "patch " + nested(user));
    EXPECT_EQ(shell.settles, 1);
    EXPECT_EQ(log.count(patched_line), before + 1);
}

TEST_F(ShortcutSetupTest, AFailedPatchFallsBackToANewShortcut) {
    const std::string warning = "给已有快捷方式补写 AppUserModelID 失败，改为在开始菜单另建一条: " +
                                path_text(common / "Veilmark.lnk") + " — denied";
    const std::size_t before = log.count(warning);
    shell.patch_fails = true;
    // The only existing shortcut is a match, but patching it is refused.
    shell.links[path_text(common / "Veilmark.lnk")] = {exe, false};
    EXPECT_EQ(set_up_shortcut(shell, folders, exe), ShortcutSetup::Created);
    EXPECT_EQ(log.count(warning), before + 1);
    const auto& created = shell.links[user_link()];
    EXPECT_EQ(created.target, exe);
    // A created shortcut points at exe and runs in exe's folder.
    EXPECT_EQ(created.working_folder, exe.parent_path());
}

TEST_F(ShortcutSetupTest, WithoutAMatchingShortcutANewOneIsWritten) {
    const std::string created_line = "已在开始菜单创建通知所需的快捷方式（Toast 只认注册过的 AppUserModelID）: " +
                                     user_link() + "｜通知平台已认领=false";
    const std::size_t before = log.count(created_line);
    // Differs from exe only in the file name, so it is no match and a new link is written.
    shell.links[nested(common)] = {fs::path("D") / "Apps" / "Veilmark" / "Veilmark2.exe", false};
    EXPECT_EQ(set_up_shortcut(shell, folders, exe), ShortcutSetup::Created);
    EXPECT_EQ(shell.calls.back(), "create " + user_link());
    EXPECT_EQ(shell.settles, 1);
    EXPECT_EQ(log.count(created_line), before + 1);
}

TEST_F(ShortcutSetupTest, FailuresSwitchToastsOffWithOneWarning) {
    const std::string no_folder = "定位不到开始菜单目录，无法注册通知，本次运行不弹通知";
    std::size_t before = log.count(no_folder);
    // With no user folder the set-up fails with its own warning even though the common folder is
    // known, because new shortcuts go only to the user folder.
    EXPECT_EQ(set_up_shortcut(shell, {std::nullopt, common}, exe), ShortcutSetup::Failed);
    EXPECT_EQ(log.count(no_folder), before + 1);

    const std::string create_failed = "创建通知所需的快捷方式失败，本次运行不弹通知: " + user_link() + " — ";
    before = log.count(create_failed);
    shell.create_fails = true;
    EXPECT_EQ(set_up_shortcut(shell, folders, exe), ShortcutSetup::Failed);
    // The full line, error text included, appears once; the bare prefix is what the later count
    // tracks.
    EXPECT_EQ(log.count(create_failed + "disk full"), 1u);

    // The running program's path unknown: nothing can be patched or written.
    shell.create_fails = false;
    shell.links[user_link()] = {exe, false};
    // Without the running program's path, even a shortcut in the user folder is not patched. The
    // same create-failed line is logged again, so the prefix count rises to before + 2.
    EXPECT_EQ(set_up_shortcut(shell, folders, std::nullopt), ShortcutSetup::Failed);
    EXPECT_FALSE(shell.links[user_link()].has_id);
    EXPECT_EQ(log.count(create_failed), before + 2);
    EXPECT_EQ(shell.settles, 0);
}

}  // namespace
}  // namespace veilmark
