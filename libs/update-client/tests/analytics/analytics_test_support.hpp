// Shared pieces of the analytics tests: a hand-driven clock and id source,
// states over a memory or file store, and reading a store file back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/update_client/analytics_state.hpp"
#include "veilmark/update_client/analytics_store.hpp"

namespace veilmark::update_client::testing {

// Time moves only when a test moves it; ids are "id-1", "id-2", ...
struct ManualClock {
    std::mutex mutex;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::int64_t wall = 1'700'000'000;
    int next_id = 0;

    void advance(std::chrono::nanoseconds step) {
        std::lock_guard guard(mutex);
        now += step;
    }
    AnalyticsClock clock() {
        return AnalyticsClock{
            [this] {
                std::lock_guard guard(mutex);
                return now;
            },
            [this] {
                std::lock_guard guard(mutex);
                return wall;
            },
            [this] {
                std::lock_guard guard(mutex);
                return "id-" + std::to_string(++next_id);
            },
        };
    }
};

inline AnalyticsOptions consent_options() {
    AnalyticsOptions options;
    options.flush_interval = std::chrono::seconds(60);
    options.session_timeout = std::chrono::seconds(1800);
    options.flush_at = 20;
    options.max_queue = 500;
    options.require_consent = true;
    return options;
}

inline constexpr std::string_view kStoreName = "0000abcd-oskvell-veilmark";
inline const std::string kPrefix = "relvio.analytics.0000abcd-oskvell-veilmark.";

// The store file's text, or "<missing>".
inline std::string file_text(const std::filesystem::path& file) {
    auto bytes = read_file_bytes(file);
    return bytes ? *bytes : std::string("<missing>");
}

}  // namespace veilmark::update_client::testing
