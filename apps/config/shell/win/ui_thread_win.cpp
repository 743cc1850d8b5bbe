/*
 * Makes the calling thread a UI thread that runs jobs posted from any thread, in order. post
 * appends a job to the mutex-guarded queue and then posts kRunPosted to a message-only window,
 * whose window_proc drains the queue. run pumps messages until quit(), WM_QUIT or the watched
 * handle ends it, and calls tick between waits. serve_for keeps pumping for a fixed time after run
 * has returned and ignores any quit request.
 */
#include "shell/win/ui_thread.hpp"

namespace veilmark::config {

namespace {
constexpr wchar_t kShellWindowClass[] = L"VeilmarkShellWindow";
// A private message in the WM_APP range that carries no data; the jobs sit in `jobs_`.
constexpr UINT kRunPosted = WM_APP + 1;
}  // namespace

std::expected<std::unique_ptr<UiThread>, std::string> UiThread::create() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &UiThread::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kShellWindowClass;
    RegisterClassExW(&window_class);
    std::unique_ptr<UiThread> ui(new UiThread());
    ui->window_ = CreateWindowExW(0, kShellWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), ui.get());
    if (ui->window_ == nullptr) return std::unexpected(std::string("无法创建设置程序的消息窗口"));
    return ui;
}

UiThread::~UiThread() {
    if (window_ != nullptr) DestroyWindow(window_);
}

LRESULT CALLBACK UiThread::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kRunPosted && self != nullptr) {
        self->run_posted();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void UiThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // The job is queued before the message is posted, so the handler always finds it. One message
    // can drain several jobs, and later messages then find the queue empty and return.
    PostMessageW(window_, kRunPosted, 0, 0);
}

// The lock is released before each job runs, so a job can post more jobs, and this same drain runs
// them.
void UiThread::run_posted() {
    while (true) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void UiThread::quit(int exit_code) {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    exit_code_ = exit_code;
    // WM_NULL only wakes MsgWaitForMultipleObjects, so run rechecks `quitting_` within one round
    // instead of after the 1000 ms timeout.
    PostMessageW(window_, WM_NULL, 0, 0);
}

int UiThread::run(HANDLE watched, const std::function<void()>& tick) {
    ULONGLONG last_tick = GetTickCount64();
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (quitting_) return exit_code_;
        }
        DWORD count = watched != nullptr ? 1 : 0;
        // Waits at most 1000 ms for the watched handle or any queued input, so the quit check and
        // the tick still come round when the thread is idle.
        DWORD woke = MsgWaitForMultipleObjects(count, count != 0 ? &watched : nullptr, FALSE, 1000, QS_ALLINPUT);
        // A watched process that has ended closes the loop with code 0, not with `exit_code_`.
        if (count != 0 && woke == WAIT_OBJECT_0) return 0;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // The tick runs at most once per 1000 ms, however many messages arrive. For example, with
        // waits woken at 400, 900 and 1100 ms, it runs only after the 1100 ms wake.
        if (GetTickCount64() - last_tick >= 1000) {
            last_tick = GetTickCount64();
            if (tick) tick();
        }
    }
}

void UiThread::serve_for(std::chrono::milliseconds period) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(period.count());
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        // Sleeps no longer than the time left. For example, a 500 ms period started at tick 10000
        // ends at 10500, and a wake at 10300 waits only 200 ms more.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // Runs jobs queued during the final round whose kRunPosted message was not dispatched before
    // the time ran out.
    run_posted();
}

}  // namespace veilmark::config
