// Shell links (.lnk files) and the Start-menu folders, through IShellLinkW,
// IPersistFile and IPropertyStore. Windows only; the calling thread must
// have initialised COM.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/core/toast/toast_shortcut.hpp"

namespace veilmark {

enum class KnownFolder { Programs, CommonPrograms };

// SHGetKnownFolderPath of the folder; none when it cannot be resolved.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder);

// The user's and the all-users Programs folders.
ShortcutFolders start_menu_program_folders();

// What a shortcut holds, for checks.
struct ShortcutDetails {
    std::filesystem::path target;
    std::filesystem::path working_folder;
};

// The shortcut exists, loads read-only and its System.AppUserModel.ID equals
// `app_id` exactly; any failure gives false.
bool read_shortcut_aumid(const std::filesystem::path& link, std::string_view app_id);
// Target and working folder of a shortcut (loaded read-only); the error is a text.
std::expected<ShortcutDetails, std::string> read_shortcut(const std::filesystem::path& link);
// Loads the shortcut read-write, sets the id, commits and saves it.
std::expected<void, std::string> write_shortcut_aumid(const std::filesystem::path& link, std::string_view app_id);
// Writes a new shortcut with the target, working folder (when given) and id;
// an existing file at the path is overwritten.
std::expected<void, std::string> create_shortcut_file(const std::filesystem::path& link,
                                                      const std::filesystem::path& target,
                                                      const std::optional<std::filesystem::path>& working_folder,
                                                      std::string_view app_id);

}  // namespace veilmark
