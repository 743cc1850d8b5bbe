/*
 * Makes sure a Start-menu shortcut carrying the app id exists so toasts can show, working through
 * a ShortcutShell. set_up_shortcut checks the user and common Programs folders, both at top level
 * and in the app subfolder. It first accepts any shortcut that already carries the id, then
 * patches an existing shortcut that points at this executable, and only then creates a new one in
 * the user Programs folder.
 */
#include "veilmark/core/toast/toast_shortcut.hpp"

#include "veilmark/common/file_system.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

namespace fs = std::filesystem;

std::vector<fs::path> shortcut_candidates(const ShortcutFolders& folders) {
    std::vector<fs::path> out;
    for (const auto& folder : {folders.user_programs, folders.common_programs}) {
        if (!folder) continue;
        out.push_back(*folder / kShortcutFileName);
        // User folder comes before common, and top level before the app subfolder; this order
        // decides which matching shortcut gets patched.
        out.push_back(*folder / kShortcutFolderName / kShortcutFileName);
    }
    return out;
}

bool same_executable_path(const fs::path& a, const fs::path& b) {
    const auto& x = a.native();
    const auto& y = b.native();
    if (x.size() != y.size()) return false;
    // Only ASCII letters are folded, so paths that differ in case elsewhere compare unequal; equal
    // length is checked first.
    auto fold = [](auto c) { return c >= 'A' && c <= 'Z' ? static_cast<decltype(c)>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (fold(x[i]) != fold(y[i])) return false;
    }
    return true;
}

namespace {

std::string claimed_text(ShortcutShell& shell) { return shell.app_id_claimed() ? "true" : "false"; }

// The first existing candidate whose target is this program, if any.
std::optional<fs::path> find_shortcut_to(ShortcutShell& shell, const std::vector<fs::path>& candidates,
                                         const fs::path& executable) {
    for (const fs::path& link : candidates) {
        if (!shell.exists(link)) continue;
        std::optional<fs::path> target = shell.target_of(link);
        if (target && same_executable_path(*target, executable)) return link;
    }
    return std::nullopt;
}

ShortcutSetup create_shortcut(ShortcutShell& shell, const ShortcutFolders& folders,
                              const std::optional<fs::path>& executable) {
    if (!folders.user_programs) {
        VEILMARK_LOG_WARN_AT("定位不到开始菜单目录，无法注册通知，本次运行不弹通知");
        return ShortcutSetup::Failed;
    }
    const fs::path link = *folders.user_programs / kShortcutFileName;
    // Starts as a failure, so a missing executable path takes the same logging and Failed return
    // as a failed create.
    std::expected<void, std::string> created = std::unexpected(std::string("无法确定程序路径"));
    if (executable) {
        std::optional<fs::path> working_folder;
        // A bare file name has no parent, so the shortcut then gets no working folder.
        if (executable->has_parent_path()) working_folder = executable->parent_path();
        created = shell.create(link, *executable, working_folder);
    }
    if (!created) {
        VEILMARK_LOG_WARN_AT("创建通知所需的快捷方式失败，本次运行不弹通知: " + path_text(link) + " — " +
                             created.error());
        return ShortcutSetup::Failed;
    }
    // settle is called before claimed_text reads app_id_claimed, so the logged claim reflects the
    // state after settling.
    shell.settle();
    log_debug("已在开始菜单创建通知所需的快捷方式（Toast 只认注册过的 AppUserModelID）: " + path_text(link) +
              "｜通知平台已认领=" + claimed_text(shell));
    return ShortcutSetup::Created;
}

}  // namespace

ShortcutSetup set_up_shortcut(ShortcutShell& shell, const ShortcutFolders& folders,
                              const std::optional<fs::path>& executable) {
    const std::vector<fs::path> candidates = shortcut_candidates(folders);
    for (const fs::path& link : candidates) {
        if (shell.carries_app_id(link)) return ShortcutSetup::AlreadyRegistered;
    }
    if (executable) {
        if (std::optional<fs::path> link = find_shortcut_to(shell, candidates, *executable)) {
            if (auto patched = shell.add_app_id(*link)) {
                shell.settle();
                log_debug("已给开始菜单里的快捷方式补上 AppUserModelID（旧版安装器没写）: " + path_text(*link) +
                          "｜通知平台已认领=" + claimed_text(shell));
                return ShortcutSetup::Patched;
            } else {
                // A failed patch falls through to creating a fresh shortcut in the user Programs
                // folder instead of giving up.
                VEILMARK_LOG_WARN_AT("给已有快捷方式补写 AppUserModelID 失败，改为在开始菜单另建一条: " +
                                     path_text(*link) + " — " + patched.error());
            }
        }
    }
    return create_shortcut(shell, folders, executable);
}

}  // namespace veilmark
