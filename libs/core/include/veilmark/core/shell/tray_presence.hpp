// Whether the tray icon is in the notification area, and the rules for
// getting it there: a first add that fails is retried by a timer up to 30
// times, and every announcement of a (re)started taskbar adds it again.
#pragma once

#include <cstdint>
#include <functional>

namespace veilmark {

// The shell call that adds the icon; true when the shell accepted it.
using TrayAddCall = std::function<bool()>;

enum class TrayRetryStep : std::uint8_t {
    Stop,        // nothing to retry (no longer wanted, already added, or the attempts are used up)
    Added,       // this attempt added the icon; stop the timer
    GaveUp,      // this attempt failed and was the last; stop the timer
    KeepTrying,  // failed; the timer runs on
};

class TrayPresence {
public:
    bool wanted() const { return wanted_; }
    bool added() const { return added_; }
    std::uint32_t retry_count() const { return retry_count_; }

    void set_wanted(bool wanted) { wanted_ = wanted; }
    // The icon left the notification area (removed by the program).
    void mark_removed() { added_ = false; }

    // Success when already added; else the call, and on success `added`
    // with the retry count back to 0.
    bool add(const TrayAddCall& call);

    // The taskbar announced itself: it holds no icon of ours any more.
    // Adds again when wanted; returns whether that add succeeded.
    bool on_taskbar_created(const TrayAddCall& call);

    // One tick of the retry timer.
    TrayRetryStep retry_tick(const TrayAddCall& call);

private:
    bool wanted_ = false;
    bool added_ = false;
    std::uint32_t retry_count_ = 0;
};

}  // namespace veilmark
