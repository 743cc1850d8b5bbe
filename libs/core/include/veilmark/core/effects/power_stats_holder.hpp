// The power-statistics totals of one run of the agent, shared by the agent
// (reset, final flush) and the effects worker (counting), behind one mutex,
// with the rule that decides when stats.json is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "veilmark/common/power_stats.hpp"

namespace veilmark {

// The two clocks the accounting reads: a monotonic one for spans and the
// system clock in Unix seconds for the file's stamps. Tests replace both.
struct PowerStatsClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<std::int64_t()> unix_secs;

    static PowerStatsClock system();
};

// Least time between two saves caused by changes.
inline constexpr std::chrono::seconds kStatsSaveInterval{2};

class PowerStatsHolder;

// What the holder's mutex guards.
struct PowerStatsContents {
    std::optional<std::chrono::steady_clock::time_point> last_saved;
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> freeze_started;
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> efficiency_started;
    PowerStats stats;
    // The totals changed, or their last save failed, since the last save.
    bool dirty = false;
};

// The guarded contents; holds the holder's mutex while it lives.
class PowerStatsGuard {
public:
    PowerStatsContents& operator*() const { return *contents_; }
    PowerStatsContents* operator->() const { return contents_; }
    PowerStatsHolder& holder() const { return *holder_; }

private:
    friend PowerStatsGuard lock_power_stats(PowerStatsHolder& holder);
    PowerStatsGuard(PowerStatsHolder& holder, std::unique_lock<std::mutex> lock, PowerStatsContents& contents)
        : holder_(&holder), lock_(std::move(lock)), contents_(&contents) {}
    PowerStatsHolder* holder_;
    std::unique_lock<std::mutex> lock_;
    PowerStatsContents* contents_;
};

class PowerStatsHolder {
public:
    PowerStatsHolder(std::filesystem::path path, PowerStats stats, PowerStatsClock clock);

    const std::filesystem::path& path() const { return path_; }
    const PowerStatsClock& clock() const { return clock_; }

private:
    friend PowerStatsGuard lock_power_stats(PowerStatsHolder& holder);
    std::filesystem::path path_;
    PowerStatsClock clock_;
    std::mutex mutex_;
    PowerStatsContents contents_;
};

using PowerStatsHandle = std::shared_ptr<PowerStatsHolder>;

// Reads stats.json of the data folder (an unparsable file is moved aside
// with a warning) into a new holder.
PowerStatsHandle load_power_stats(const std::filesystem::path& data_dir,
                                  PowerStatsClock clock = PowerStatsClock::system());

PowerStatsGuard lock_power_stats(PowerStatsHolder& holder);

// Writes the file now (the caller holds the lock). A failure is logged and
// leaves the totals marked unsaved, so that the next flush tries again.
void save_power_stats(PowerStatsHolder& holder, PowerStatsContents& contents);

// Saves when something is unsaved; otherwise does nothing. Safe to call any
// number of times.
void flush_power_stats(PowerStatsHolder& holder);

// The counting events of the effects jobs.
void stats_freeze_started(PowerStatsHolder& holder, std::uint32_t pid);
void stats_freeze_ended(PowerStatsHolder& holder, std::uint32_t pid);
void stats_efficiency_started(PowerStatsHolder& holder, std::uint32_t pid);
void stats_efficiency_ended(PowerStatsHolder& holder, std::uint32_t pid);
// Working-set sizes measured before and after a successful trim.
void stats_memory_trimmed(PowerStatsHolder& holder, std::uint64_t before, std::uint64_t after);

// Zeroes the totals, forgets every running span and saves at once.
void reset_power_stats(PowerStatsHolder& holder);

}  // namespace veilmark
