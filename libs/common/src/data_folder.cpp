#include "veilmark/common/data_folder.hpp"

#include <mutex>
#include <string>

#include "veilmark/common/config_words.hpp"
#include "veilmark/common/file_system.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;

// The write probe is named by the process id alone, so two threads of one
// process resolving at the same time would meet each other's probe, fall
// back and move a portable copy's config.json away. One resolution at a time.
std::mutex resolve_mutex;

fs::path child(const fs::path& folder, std::string_view name) { return folder / path_from_utf8(name); }

bool has_uninstaller(const fs::path& folder) {
    auto names = list_folder(folder);
    if (!names) return false;
    for (const fs::path& name : *names) {
        const std::string lower = ascii_lower(path_text(name));
        if (lower.starts_with("unins") && lower.ends_with(".exe")) return true;
    }
    return false;
}

bool is_installed(const fs::path& program_dir) {
    return path_exists(child(program_dir, kInstalledMarker)) || has_uninstaller(program_dir);
}

// Moves %APPDATA%\Tarnwick to %APPDATA%\Veilmark when only the former exists;
// when the folder cannot be renamed, copies its two data files instead.
void take_over_legacy_folder(const fs::path& appdata) {
    if (!appdata.has_parent_path()) return;
    const fs::path legacy = child(appdata.parent_path(), kLegacyAppDataFolderName);
    if (path_exists(appdata) || !path_exists(legacy)) return;
    if (rename_replacing(legacy, appdata)) return;
    if (!create_folders(appdata)) return;
    for (std::string_view name : {std::string_view("config.json"), std::string_view("recovery.json")}) {
        const fs::path from = child(legacy, name);
        const fs::path to = child(appdata, name);
        if (path_exists(from) && !path_exists(to)) (void)copy_file_replacing(from, to);
    }
}

bool program_dir_writable(const fs::path& program_dir, std::uint32_t pid) {
    const fs::path probe = child(program_dir, std::string(kWriteProbePrefix) + std::to_string(pid));
    if (!create_new_file(probe)) return false;
    (void)remove_file(probe);
    return true;
}

// A config.json beside the executable moves into application data when none
// is there yet; it is deleted only after a successful copy.
void move_config_into(const fs::path& program_dir, const fs::path& appdata) {
    const fs::path from = child(program_dir, "config.json");
    const fs::path to = child(appdata, "config.json");
    if (!path_exists(from) || path_exists(to)) return;
    if (copy_file_replacing(from, to)) (void)remove_file(from);
}

}  // namespace

std::string_view data_folder_kind_text(DataFolderKind kind) {
    switch (kind) {
    case DataFolderKind::Installed: return "installed";
    case DataFolderKind::Portable: return "portable";
    case DataFolderKind::PortableFallback: return "portable_fallback";
    }
    return "portable";
}

std::string_view data_folder_kind_label(DataFolderKind kind) {
    switch (kind) {
    case DataFolderKind::Installed: return "安装版";
    case DataFolderKind::Portable: return "便携版";
    case DataFolderKind::PortableFallback: return "便携版，程序目录不可写，已回退";
    }
    return "便携版";
}

fs::path exe_dir() {
    const auto exe = current_executable_path();
    if (!exe || !exe->has_parent_path()) return ".";
    return exe->parent_path();
}

DataFolder resolve_data_dir(const fs::path& program_dir, const std::optional<fs::path>& appdata_env,
                            std::uint32_t pid) {
    const std::lock_guard<std::mutex> one_at_a_time(resolve_mutex);
    const bool installed = is_installed(program_dir);
    const fs::path appdata = appdata_env && !appdata_env->empty() ? child(*appdata_env, kAppDataFolderName)
                                                                  : program_dir;
    take_over_legacy_folder(appdata);

    DataFolderKind kind = DataFolderKind::Installed;
    if (!installed) {
        if (program_dir_writable(program_dir, pid)) return {program_dir, program_dir, DataFolderKind::Portable};
        kind = DataFolderKind::PortableFallback;
    }
    if (!create_folders(appdata)) return {program_dir, program_dir, kind};
    move_config_into(program_dir, appdata);
    return {appdata, program_dir, kind};
}

DataFolder resolve_data_dir() {
    return resolve_data_dir(exe_dir(), environment_path("APPDATA"), current_process_id());
}

fs::path data_dir_path() { return resolve_data_dir().data_dir; }

fs::path config_json_path() { return data_dir_path() / "config.json"; }

fs::path stats_path() { return data_dir_path() / "stats.json"; }

}  // namespace veilmark
