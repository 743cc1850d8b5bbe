// The shared power-statistics totals and when they reach stats.json.
#include "veilmark/core/effects/power_stats_holder.hpp"

#include <limits>

#include "veilmark/common/file_system.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/time_and_paths.hpp"

namespace veilmark {

namespace {

using Clock = std::chrono::steady_clock;

// A change was made: stamp it and save when the last save is old enough.
void note_stats_change(PowerStatsHolder& holder, PowerStatsContents& contents) {
    // Unix seconds go into the file; the monotonic clock below paces the saves, so a wall-clock
    // jump can neither hold a save back nor force one.
    const std::int64_t now = holder.clock().unix_secs();
    // A since of zero counts as unset, so the first change recorded into a fresh file starts the
    // counting period.
    if (contents.stats.since == 0) contents.stats.since = now;
    contents.stats.updated_at = now;
    contents.dirty = true;
    // A save is throttled. It happens when nothing was saved yet, or when the last save is at
    // least kStatsSaveInterval old. Otherwise the change stays dirty for a later flush.
    if (!contents.last_saved || holder.clock().monotonic() - *contents.last_saved >= kStatsSaveInterval) {
        save_power_stats(holder, contents);
    }
}

// Takes the pid's start time; the seconds since it, when there was one.
std::optional<double> take_span(PowerStatsHolder& holder,
                                std::map<std::uint32_t, Clock::time_point>& started, std::uint32_t pid) {
    auto it = started.find(pid);
    if (it == started.end()) return std::nullopt;
    // Measured on the monotonic clock, so a wall-clock change during a freeze does not distort the
    // span.
    const Clock::duration elapsed = holder.clock().monotonic() - it->second;
    // The entry is erased, so a second end for the same pid adds nothing.
    started.erase(it);
    return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

PowerStatsClock PowerStatsClock::system() {
    return PowerStatsClock{
        [] { return Clock::now(); },
        [] {
            // The clock helper answers in unsigned seconds; the file keeps signed ones.
            const std::uint64_t secs = unix_now_secs();
            // Clamped, so a value above the signed maximum becomes that maximum instead of
            // wrapping to a negative number.
            constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            return static_cast<std::int64_t>(secs > kMax ? kMax : secs);
        },
    };
}

PowerStatsHolder::PowerStatsHolder(std::filesystem::path path, PowerStats stats, PowerStatsClock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {
    // Only the totals come from disk. The start maps, the dirty flag and last_saved begin empty,
    // so the first change saves at once.
    contents_.stats = stats;
}

PowerStatsHandle load_power_stats(const std::filesystem::path& data_dir, PowerStatsClock clock) {
    const std::filesystem::path path = data_dir / std::string(kPowerStatsFileName);
    // The read always yields totals. A warning is only logged, and the totals are used as
    // returned.
    PowerStatsRead read = read_power_stats_file(path);
    if (read.warning) VEILMARK_LOG_WARN_AT(*read.warning);
    return std::make_shared<PowerStatsHolder>(path, read.stats, std::move(clock));
}

PowerStatsGuard lock_power_stats(PowerStatsHolder& holder) {
    // The guard holds the non-recursive mutex for its whole lifetime, and every stats call below
    // takes it, so none may be called on a thread that already holds a guard.
    return PowerStatsGuard(holder, std::unique_lock<std::mutex>(holder.mutex_), holder.contents_);
}

// The caller must already hold the lock, since contents comes from a guard.
void save_power_stats(PowerStatsHolder& holder, PowerStatsContents& contents) {
    contents.stats.schema = kPowerStatsSchema;
    auto written = write_power_stats_file(holder.path(), contents.stats);
    // Set even when the write fails, so a failing write is retried on change only after the
    // interval, not on every event.
    contents.last_saved = holder.clock().monotonic();
    if (written) {
        contents.dirty = false;
        return;
    }
    // Left marked unsaved: the idle flush or the flush at quit tries again.
    VEILMARK_LOG_WARN_AT("写入能效统计失败，本次的统计数据不会保留: " + path_text(holder.path()) + " — " +
                         written.error().text());
}

void flush_power_stats(PowerStatsHolder& holder) {
    auto contents = lock_power_stats(holder);
    // Writes only when something is still unsaved, so repeated flushes cost nothing.
    if (contents->dirty) save_power_stats(holder, *contents);
}

void stats_freeze_started(PowerStatsHolder& holder, std::uint32_t pid) {
    auto contents = lock_power_stats(holder);
    contents->stats.freeze_count += 1;
    // A second start for a pid that is still recorded replaces its start time, while the count
    // still goes up.
    contents->freeze_started.insert_or_assign(pid, holder.clock().monotonic());
    note_stats_change(holder, *contents);
}

void stats_freeze_ended(PowerStatsHolder& holder, std::uint32_t pid) {
    auto contents = lock_power_stats(holder);
    // An end with no recorded start changes nothing and saves nothing. This covers a repeated end
    // and an end after a reset.
    if (auto span = take_span(holder, contents->freeze_started, pid)) {
        contents->stats.freeze_seconds += *span;
        note_stats_change(holder, *contents);
    }
}

void stats_efficiency_started(PowerStatsHolder& holder, std::uint32_t pid) {
    auto contents = lock_power_stats(holder);
    contents->stats.efficiency_count += 1;
    contents->efficiency_started.insert_or_assign(pid, holder.clock().monotonic());
    note_stats_change(holder, *contents);
}

void stats_efficiency_ended(PowerStatsHolder& holder, std::uint32_t pid) {
    auto contents = lock_power_stats(holder);
    if (auto span = take_span(holder, contents->efficiency_started, pid)) {
        contents->stats.efficiency_seconds += *span;
        note_stats_change(holder, *contents);
    }
}

void stats_memory_trimmed(PowerStatsHolder& holder, std::uint64_t before, std::uint64_t after) {
    // Growth or no change is ignored, which also avoids unsigned wraparound. For example, before
    // 500 and after 300 adds 200 bytes, while before 300 and after 500 returns here.
    if (after >= before) return;
    auto contents = lock_power_stats(holder);
    contents->stats.memory_freed_bytes += before - after;
    note_stats_change(holder, *contents);
}

void reset_power_stats(PowerStatsHolder& holder) {
    // Read before locking, because the clock does not need the mutex.
    const std::int64_t now = holder.clock().unix_secs();
    {
        auto contents = lock_power_stats(holder);
        contents->stats = PowerStats{};
        contents->stats.since = now;
        contents->stats.updated_at = now;
        // Pending starts are dropped, so spans begun before the reset never count after it.
        contents->freeze_started.clear();
        contents->efficiency_started.clear();
        contents->dirty = true;
        // Saves at once, ignoring the interval, so the cleared totals reach disk now.
        save_power_stats(holder, *contents);
    }
    // Logged after the guard's scope has closed, outside the lock.
    log_debug("能效统计已清零");
}

}  // namespace veilmark
