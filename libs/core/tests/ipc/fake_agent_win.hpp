// A stand-in for the agent: a message-only window on a thread of its own
// that, on each WM_AGENT_IPC_REQUEST, takes the queued requests, records
// them and answers each with the reply of a given function.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "veilmark/core/ipc/pipe_server.hpp"

namespace veilmark::testing {

// What the agent saw of one request: its command, the client's process id and whether the client
// was judged privileged.
struct SeenRequest {
    Command command;
    std::uint32_t client_pid = 0;
    bool client_privileged = false;
};

class FakeAgent {
public:
    using Answer = std::function<Response(const Command&)>;

    // The window is made on the agent's own thread, and the constructor waits up to 10 s for it,
    // so window() is set by the time the constructor returns unless creation took longer.
    explicit FakeAgent(Answer answer) : answer_(std::move(answer)) {
        auto [sender, receiver] = make_ipc_request_queue();
        sender_ = std::move(sender);
        receiver_.emplace(std::move(receiver));
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, ready] { run(ready); });
        WaitForSingleObject(ready, 10000);
        CloseHandle(ready);
    }

    // WM_CLOSE destroys the window, WM_DESTROY posts the quit that ends run's loop, and only then
    // can join return; if no window was made, nothing is posted.
    ~FakeAgent() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }

    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    HWND window() const { return window_; }
    const IpcRequestSender& sender() const { return sender_; }
    // True only while answer_all is draining the queue.
    bool busy() const { return busy_; }

    // Returns a copy taken under the lock, because the agent thread appends while a test reads.
    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    static constexpr const wchar_t* kClassName = L"VeilmarkIpcTestAgentWindow";

    Answer answer_;
    IpcRequestSender sender_;
    std::optional<IpcRequestReceiver> receiver_;
    std::thread thread_;
    HWND window_ = nullptr;
    std::atomic<bool> busy_{false};
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;

    // The object pointer is stored only after the window exists, so messages arriving before then
    // take the default path.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<FakeAgent*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_AGENT_IPC_REQUEST && self) {
            self->answer_all();
            return 0;
        }
        if (message == WM_CLOSE) {
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // One notification may stand for several requests, so each call drains the whole queue; a
    // request is recorded before it is answered, so seen() already includes it when the client
    // gets the reply.
    void answer_all() {
        busy_ = true;
        while (auto request = receiver_->try_receive()) {
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({request->command, request->client_pid, request->client_privileged});
            }
            request->reply.send(answer_(request->command));
        }
        busy_ = false;
    }

    // Runs on the agent thread: it registers the class, makes a message-only window, links it to
    // this object, signals ready and pumps messages until the quit.
    void run(HANDLE ready) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = kClassName;
        RegisterClassExW(&window_class);
        window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetEvent(ready);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        // The receiver is dropped on the agent thread once the loop has ended, before the
        // destructor's join returns.
        receiver_.reset();
    }
};

}  // namespace veilmark::testing
