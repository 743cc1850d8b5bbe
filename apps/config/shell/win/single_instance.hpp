// One settings program per user: the first start owns the mutex and a
// message-only window that receives a second start's arguments.
#pragma once

#include <windows.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/hand_off.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark::config {

// Local\Veilmark_Config_<user SID>; none when another instance holds it
// (also when the mutex of an elevated instance cannot be opened).
std::expected<std::optional<UniqueHandle>, std::string> take_instance_mutex();

// Hands the arguments to the running instance's window (looked for every
// 100 ms for up to 5 s). Returns whether it was taken: an instance that is
// closing refuses it.
bool hand_off_to_running_instance(const HandOff& hand_off);

// Waits for the mutex that the running instance holds until its end, trying
// every 100 ms up to `limit`; each round it is still held, the arguments are
// offered to whichever instance's window is there (another waiting start
// may have become the running instance). The mutex once taken; none when
// the arguments were handed over or `limit` passed.
struct InstanceWait {
    std::optional<UniqueHandle> mutex;
    bool handed_off = false;
};
InstanceWait wait_for_instance_mutex(std::chrono::milliseconds limit, const HandOff& hand_off);

// The receiving window, on the UI thread; also hears a non-elevated sender
// when this instance runs elevated.
class InstanceWindow {
public:
    using OnHandOff = std::function<void(const HandOff&)>;
    static std::expected<std::unique_ptr<InstanceWindow>, std::string> create(OnHandOff on_hand_off);
    ~InstanceWindow();
    // Once a close is under way, on the UI thread: hand-offs are refused, so
    // that their starts wait for this instance to end and run next.
    void refuse_hand_offs() { refusing_ = true; }
    InstanceWindow(const InstanceWindow&) = delete;
    InstanceWindow& operator=(const InstanceWindow&) = delete;

private:
    InstanceWindow() = default;
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    HWND window_ = nullptr;
    OnHandOff on_hand_off_;
    bool refusing_ = false;
};

}  // namespace veilmark::config
