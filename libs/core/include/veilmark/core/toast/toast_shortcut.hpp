// The Start-menu shortcut that registers the program's application user
// model id: toasts are shown only for an id that a Start-menu shortcut
// declares. The set-up below finds one, patches an older one or writes a
// new one; the shell work itself sits behind ShortcutShell.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark {

inline constexpr std::string_view kAppUserModelId = "Oskvell.Veilmark";
inline constexpr std::string_view kShortcutFileName = "Veilmark.lnk";
inline constexpr std::string_view kShortcutFolderName = "Veilmark";
inline constexpr std::chrono::milliseconds kShortcutSettleWait{1500};

// The user's and the all-users Programs folders of the Start menu; a folder
// that could not be resolved is none.
struct ShortcutFolders {
    std::optional<std::filesystem::path> user_programs;
    std::optional<std::filesystem::path> common_programs;
};

// In this order: user/Veilmark.lnk, user/Veilmark/Veilmark.lnk, then the same
// two under the all-users folder.
std::vector<std::filesystem::path> shortcut_candidates(const ShortcutFolders& folders);

// Same length and the same code units, ASCII letters compared without
// regard to case.
bool same_executable_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The shell operations of the set-up.
class ShortcutShell {
public:
    virtual ~ShortcutShell() = default;
    virtual bool exists(const std::filesystem::path& link) = 0;
    // The shortcut exists and declares exactly the program's id; any
    // failure reads as false.
    virtual bool carries_app_id(const std::filesystem::path& link) = 0;
    // The shortcut's target; none when it cannot be read.
    virtual std::optional<std::filesystem::path> target_of(const std::filesystem::path& link) = 0;
    // Writes the id into an existing shortcut. The error is a text for the log.
    virtual std::expected<void, std::string> add_app_id(const std::filesystem::path& link) = 0;
    // Writes a new shortcut (replacing one at the path) to `target`, with the
    // id and, when given, the working folder.
    virtual std::expected<void, std::string> create(const std::filesystem::path& link,
                                                    const std::filesystem::path& target,
                                                    const std::optional<std::filesystem::path>& working_folder) = 0;
    // Whether the notification platform answers for the id now.
    virtual bool app_id_claimed() = 0;
    // Gives the shell time to register a shortcut just written.
    virtual void settle() = 0;
};

enum class ShortcutSetup {
    AlreadyRegistered,  // a candidate carries the id; nothing written
    Patched,            // an older shortcut to this program got the id
    Created,            // a new shortcut was written into the user's Programs folder
    Failed,             // no toasts this run (a warning was logged)
};

// Runs the set-up once. `executable` is the running program's path, when known.
ShortcutSetup set_up_shortcut(ShortcutShell& shell, const ShortcutFolders& folders,
                              const std::optional<std::filesystem::path>& executable);

}  // namespace veilmark
