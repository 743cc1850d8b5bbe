// The few window operations the hide engine needs, behind one interface so
// that its order and bookkeeping run against fakes as well as against the
// desktop (make_system_window_ops).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "veilmark/common/config.hpp"

namespace veilmark {

// The show commands the engine gives; the values are the system's own.
enum class ShowCommand : std::uint8_t {
    Hide = 0,
    Maximize = 3,
    Show = 5,
    ShowMinNoActive = 7,
    ShowAsItIs = 8,  // shows the window in the state it has, not activated
    Restore = 9,
};

// A visible top-level window that has an owner.
struct OwnedWindow {
    std::int64_t window = 0;
    std::int64_t owner = 0;
    friend bool operator==(const OwnedWindow&, const OwnedWindow&) = default;
};

class WindowOps {
public:
    virtual ~WindowOps() = default;

    // Whether the handle names a window now.
    virtual bool exists(std::int64_t hwnd) = 0;
    // The id of the window's process, 0 when unknown.
    virtual std::uint32_t process_id(std::int64_t hwnd) = 0;
    virtual bool visible(std::int64_t hwnd) = 0;
    virtual bool minimized(std::int64_t hwnd) = 0;
    virtual bool maximized(std::int64_t hwnd) = 0;
    // Whether the window's program takes its messages, as the system
    // judges it without waiting for the program (asking sends the window
    // nothing): false once its thread has been busy with one message for
    // 5 s, hung or suspended in the middle of it. A thread suspended while
    // it waited for its messages is not busy and still answers, whatever is
    // posted to it meanwhile (Windows counts only a thread that is not
    // waiting for input; Wine, as measured, the same, unless a wake-up ended
    // the wait as the suspension took hold). So this cannot tell that a
    // program is suspended, nor that one that answers is far behind in its
    // queue.
    virtual bool answering(std::int64_t hwnd) = 0;

    // Gives the command. A window of the calling thread changes before this
    // returns; for any other window the command is only posted, so that a
    // frozen or hung program never holds the caller up. The result is
    // ignored.
    virtual void show(std::int64_t hwnd, ShowCommand command) = 0;

    // The window list as target selection reads it.
    virtual std::vector<WindowInfo> enumerate() = 0;
    // The foreground window, 0 when there is none.
    virtual std::int64_t foreground() = 0;
    // Every visible top-level window with an owner, in Z order.
    virtual std::vector<OwnedWindow> owned_visible_windows() = 0;
    // The processes with a visible top-level window (owned or not, minimized
    // or not).
    virtual std::unordered_set<std::uint32_t> processes_showing_windows() = 0;

    // A monotonic clock, and a short wait on it while other programs act on
    // the posted commands (messages sent to the calling thread are served
    // meanwhile).
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

// The desktop's windows (Windows only).
std::unique_ptr<WindowOps> make_system_window_ops();

}  // namespace veilmark
