// Opens the windows that the engine's end-to-end tests hide and restore,
// then waits until told to quit.
//
//   hiding_window_helper <tag> <ready event> <quit event> [--child | --many N | --get-message]
//
// Titles start with <tag>: "normal", "maximised", "minimised", an untitled
// window, "owner" with its owned "dialog" (which owns "dialog 2"), "again"
// (re-created, still invisible, when the event "<quit event>-again" is set)
// and, in a child process, "child". A thread counts into the shared memory
// "<quit event>-beat" (one 32-bit counter) every 5 ms, so a test sees
// whether the process runs. With --many N it opens N plain visible windows
// "<tag> n<i>" and nothing else. With --get-message it opens one visible
// window "<tag> waiting" (and the counter) and waits for its messages in a
// plain GetMessage loop, with no time limit of its own (a watcher thread
// posts it WM_QUIT when told to quit). The ready event is set once everything
// (with the child) exists; a helper left behind ends after a minute.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "helper_window_loop.hpp"

namespace {

constexpr wchar_t kClassName[] = L"VeilmarkHidingFixture";

HWND open_window(const std::wstring& title, HWND owner, int show) {
    HWND window = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 60, 60, 320, 200, owner,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window && show != SW_HIDE) ShowWindow(window, show);
    return window;
}

volatile LONG* g_beat = nullptr;

DWORD WINAPI beat(void*) {
    for (;;) {
        InterlockedIncrement(g_beat);
        Sleep(5);
    }
}

HANDLE g_quit = nullptr;
DWORD g_main_thread = 0;

// Ends the main thread's GetMessage loop once told to quit (or after the
// helper's lifetime), without waking it before.
DWORD WINAPI post_quit_when_told(void*) {
    WaitForSingleObject(g_quit, veilmark::helper::kLifetimeMs);
    PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
    return 0;
}

bool start_child(const std::wstring& tag, const std::wstring& ready, const std::wstring& quit) {
    PROCESS_INFORMATION process{};
    if (!veilmark::helper::start_self(L"\"" + tag + L"\" " + ready + L" " + quit + L" --child", process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 4) return 2;
    const std::wstring tag = argv[1];
    const std::wstring ready_name = argv[2];
    const std::wstring quit_name = argv[3];
    const std::wstring mode = argc > 4 ? argv[4] : L"";

    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quit_name.c_str());
    if (!quit) return 3;
    veilmark::helper::register_window_class(kClassName);

    if (mode == L"--child") {
        HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (ready_name + L"-child").c_str());
        if (!ready || !open_window(tag + L" child", nullptr, SW_SHOWNOACTIVATE)) return 4;
        SetEvent(ready);
        veilmark::helper::pump_messages_until(quit);
        return 0;
    }
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name.c_str());
    if (!ready) return 3;

    if (mode == L"--many") {
        const int count = argc > 5 ? _wtoi(argv[5]) : 0;
        for (int i = 0; i < count; ++i)
            if (!open_window(tag + L" n" + std::to_wstring(i), nullptr, SW_SHOWNOACTIVATE)) return 4;
        SetEvent(ready);
        veilmark::helper::pump_messages_until(quit);
        return 0;
    }

    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                        (quit_name + L"-beat").c_str());
    if (!mapping) return 5;
    g_beat = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    if (!g_beat) return 5;
    CloseHandle(CreateThread(nullptr, 0, beat, nullptr, 0, nullptr));

    if (mode == L"--get-message") {
        if (!open_window(tag + L" waiting", nullptr, SW_SHOWNOACTIVATE)) return 4;
        g_quit = quit;
        g_main_thread = GetCurrentThreadId();
        CloseHandle(CreateThread(nullptr, 0, post_quit_when_told, nullptr, 0, nullptr));
        SetEvent(ready);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return 0;
    }

    HWND owner = open_window(tag + L" owner", nullptr, SW_SHOWNOACTIVATE);
    HWND dialog = owner ? open_window(tag + L" dialog", owner, SW_SHOWNOACTIVATE) : nullptr;
    HWND again = open_window(tag + L" again", nullptr, SW_SHOWNOACTIVATE);
    const bool opened = dialog && again && open_window(tag + L" dialog 2", dialog, SW_SHOWNOACTIVATE) &&
                        open_window(tag + L" normal", nullptr, SW_SHOWNORMAL) &&
                        open_window(tag + L" maximised", nullptr, SW_SHOWMAXIMIZED) &&
                        open_window(tag + L" minimised", nullptr, SW_SHOWMINNOACTIVE) &&
                        open_window(L"", nullptr, SW_SHOWNOACTIVATE);
    if (!opened) return 4;
    if (!start_child(tag, ready_name, quit_name)) return 6;
    HANDLE child_ready = OpenEventW(SYNCHRONIZE, FALSE, (ready_name + L"-child").c_str());
    if (!child_ready || WaitForSingleObject(child_ready, 30000) != WAIT_OBJECT_0) return 7;
    SetEvent(ready);

    // Serve messages until quit; re-create "again" when asked.
    HANDLE again_event = OpenEventW(SYNCHRONIZE, FALSE, (quit_name + L"-again").c_str());
    HANDLE again_done = OpenEventW(EVENT_MODIFY_STATE, FALSE, (quit_name + L"-again-done").c_str());
    const HANDLE waits[] = {quit, again_event};
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < veilmark::helper::kLifetimeMs) {
        const DWORD result = MsgWaitForMultipleObjects(again_event ? 2 : 1, waits, FALSE, 1000, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_OBJECT_0 + 1) {
            DestroyWindow(again);
            again = open_window(tag + L" again", nullptr, SW_HIDE);
            if (again_done) SetEvent(again_done);
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}
