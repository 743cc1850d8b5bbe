// What recovery.json records: the windows the agent holds hidden and the
// process effects it has applied, so that a later start can take them over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veilmark {

// How a hidden window comes back. A window's show state (normal, maximized,
// minimized) is stored as a restore mode directly.
enum class RestoreMode : std::uint8_t { Show = 0, Normal = 1, Maximized = 2, Minimized = 3, Skip = 4 };

// One hidden window.
struct Target {
    std::int64_t hwnd = 0;
    std::uint32_t pid = 0;
    std::string process_path;
    std::string process;
    std::string title;
    RestoreMode restore = RestoreMode::Show;

    friend bool operator==(const Target&, const Target&) = default;
};

// A process identity: id plus creation time in ms since 1970 (0 = unknown).
struct ProcRecord {
    std::uint32_t pid = 0;
    std::int64_t created_at = 0;

    friend bool operator==(const ProcRecord&, const ProcRecord&) = default;
};

struct MuteRecord {
    std::uint32_t pid = 0;
    std::int64_t created_at = 0;
    std::string path;

    friend bool operator==(const MuteRecord&, const MuteRecord&) = default;
};

// For a frozen or throttled process, the processes whose hidden windows
// brought it in by the freezing or efficiency scope of the hide that did it:
// a release of those gives it back too.
struct OriginRecord {
    std::uint32_t pid = 0;
    std::vector<std::uint32_t> origins;

    friend bool operator==(const OriginRecord&, const OriginRecord&) = default;
};

// A window to which core gave show commands that had not all landed when
// the file was written (a slow or hung program acts on them later, also
// after core has gone): what it shows once they have, how many changes of
// its visibility were still to come, and whether it showed when last looked
// at. A start after a crash decides from what such a window will be.
struct WindowOnItsWay {
    std::int64_t hwnd = 0;
    std::uint32_t pid = 0;
    bool shows = false;          // visible once the commands have landed
    std::uint32_t changes = 0;   // changes of its visibility still to come
    bool seen_visible = false;   // visible when last looked at

    friend bool operator==(const WindowOnItsWay&, const WindowOnItsWay&) = default;
};

struct Snapshot {
    std::uint32_t schema = 1;
    std::int64_t boot_time_ms = 0;
    std::vector<Target> hidden;
    std::vector<ProcRecord> frozen;
    std::vector<MuteRecord> muted;
    std::vector<ProcRecord> efficiency;
    bool enhanced = false;
    // Ascending pid. Empty in a file of an earlier version, which did not
    // record them.
    std::vector<OriginRecord> frozen_origins;
    std::vector<OriginRecord> efficiency_origins;
    // Empty in a file of an earlier version.
    std::vector<WindowOnItsWay> on_their_way;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace veilmark
