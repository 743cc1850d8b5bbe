// Opens a known set of top-level windows for the enumeration tests, then
// waits until told to quit.
//
//   window_fixture_helper <tag> <ready event> <quit event> [--child]
//
// Every title starts with <tag>. Once all windows exist (and, without
// --child, once the child process it starts has opened its own window) the
// ready event is set. The quit event (manual reset) ends both processes; a
// helper left behind ends by itself after a minute.

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "helper_window_loop.hpp"

namespace {

constexpr wchar_t kClassName[] = L"VeilmarkWindowFixture";

HWND open_window(const std::wstring& title, DWORD ex_style, HWND owner, int show) {
    HWND window = CreateWindowExW(ex_style, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 50, 50, 300, 200,
                                  owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window && show != SW_HIDE) ShowWindow(window, show);
    return window;
}

bool start_child(const std::wstring& tag, const std::wstring& ready, const std::wstring& quit,
                 PROCESS_INFORMATION& process) {
    return veilmark::helper::start_self(L"\"" + tag + L"\" " + ready + L" " + quit + L" --child", process);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 4) return 2;
    const std::wstring tag = argv[1];
    const std::wstring ready_name = argv[2];
    const std::wstring quit_name = argv[3];
    const bool child = argc > 4 && std::wstring(argv[4]) == L"--child";

    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name.c_str());
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quit_name.c_str());
    if (!ready || !quit) return 3;

    veilmark::helper::register_window_class(kClassName);

    if (child) {
        if (!open_window(tag + L" child", 0, nullptr, SW_SHOWNOACTIVATE)) return 4;
        SetEvent(ready);
        veilmark::helper::pump_messages_until(quit);
        return 0;
    }

    HWND main_window = open_window(tag + L" visible", 0, nullptr, SW_SHOWNORMAL);
    const bool opened = main_window &&
                        open_window(tag + L" hidden", 0, nullptr, SW_HIDE) &&
                        open_window(L"", 0, nullptr, SW_SHOWNOACTIVATE) &&
                        open_window(tag + L" maximised", 0, nullptr, SW_SHOWMAXIMIZED) &&
                        open_window(tag + L" minimised", 0, nullptr, SW_SHOWMINNOACTIVE) &&
                        open_window(tag + L" owned", 0, main_window, SW_SHOWNOACTIVATE) &&
                        open_window(tag + L" owned app", WS_EX_APPWINDOW, main_window, SW_SHOWNOACTIVATE) &&
                        open_window(tag + L" same", 0, nullptr, SW_SHOWNOACTIVATE) &&
                        open_window(tag + L" same", 0, nullptr, SW_SHOWNOACTIVATE) &&
                        open_window(tag + L" ！ wide", 0, nullptr, SW_SHOWNOACTIVATE) &&
                        open_window(tag + L" 😀 emoji", 0, nullptr, SW_SHOWNOACTIVATE);
    if (!opened) return 4;

    // The child signals a ready event of its own; ours follows once it has.
    const std::wstring child_ready_name = ready_name + L"-child";
    HANDLE child_ready = CreateEventW(nullptr, TRUE, FALSE, child_ready_name.c_str());
    PROCESS_INFORMATION process{};
    if (!child_ready || !start_child(tag, child_ready_name, quit_name, process)) return 5;
    if (WaitForSingleObject(child_ready, 20000) != WAIT_OBJECT_0) return 6;
    SetEvent(ready);

    veilmark::helper::pump_messages_until(quit);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
