// Where both programs keep their writable files. An installed copy, and a
// portable copy whose program folder cannot be written, use
// %APPDATA%\Veilmark; a portable copy with a writable folder uses the
// program folder. The rule also takes over the former product's folder once
// and moves a config.json from the program folder into application data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace veilmark {

enum class DataFolderKind : std::uint8_t {
    Installed = 0,         // installation marker or uninstaller in the program folder
    Portable = 1,          // no installation sign, program folder writable
    PortableFallback = 2,  // no installation sign, program folder not writable
};

// "installed", "portable", "portable_fallback".
std::string_view data_folder_kind_text(DataFolderKind kind);
// The label of core's start line: "安装版", "便携版", "便携版，程序目录不可写，已回退".
std::string_view data_folder_kind_label(DataFolderKind kind);

struct DataFolder {
    std::filesystem::path data_dir;
    std::filesystem::path program_dir;
    DataFolderKind kind = DataFolderKind::Portable;
};

inline constexpr std::string_view kInstalledMarker = "installed.marker";
inline constexpr std::string_view kAppDataFolderName = "Veilmark";
inline constexpr std::string_view kLegacyAppDataFolderName = "Tarnwick";
inline constexpr std::string_view kWriteProbePrefix = ".Veilmark-write-probe-";

// The folder of the running executable; "." when it cannot be told.
std::filesystem::path exe_dir();

// The rule for this process: the program folder from `exe_dir`, the
// environment variable APPDATA and the current process id. Never fails;
// every file-system error inside falls back.
DataFolder resolve_data_dir();

// The rule itself. `appdata` is the value of APPDATA (none or empty when
// unset); `pid` names the write probe. Calls from several threads of this
// process take turns, so they never see each other's probe.
DataFolder resolve_data_dir(const std::filesystem::path& program_dir, const std::optional<std::filesystem::path>& appdata,
                            std::uint32_t pid);

// `resolve_data_dir().data_dir` and the data files in it; every call runs
// the whole rule again.
std::filesystem::path data_dir_path();
std::filesystem::path config_json_path();
std::filesystem::path stats_path();

}  // namespace veilmark
