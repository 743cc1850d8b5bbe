// The settings program's UI thread: a hidden "VeilmarkShellWindow" that runs
// posted jobs in order, and a message loop that also wakes for a watched
// handle (the browser process) and a periodic check.
#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace veilmark::config {

class UiThread {
public:
    // Creates the window on the calling thread, which becomes the UI thread.
    static std::expected<std::unique_ptr<UiThread>, std::string> create();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // Runs the job on the UI thread; callable from any thread.
    void post(std::function<void()> job);

    // Runs the loop until quit(); `watched` (may be null) ending also ends
    // it; `tick` runs about once a second.
    int run(HANDLE watched, const std::function<void()>& tick);
    void quit(int exit_code);

    // Runs posted jobs and messages for `period` after run() ended, whatever
    // quit() asks meanwhile (the page's last calls after its window is gone).
    void serve_for(std::chrono::milliseconds period);

private:
    UiThread() = default;
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_posted();

    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool quitting_ = false;
    int exit_code_ = 0;
};

}  // namespace veilmark::config
