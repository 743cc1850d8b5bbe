// The message boxes a program under test shows: found by their dialog class
// among the process's windows, read, and closed as a user would.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "veilmark/testing/poll.hpp"

namespace veilmark::testing {

// The process's shown message box (a dialog of class "#32770"), waited for up
// to `limit`; null when none showed.
inline HWND wait_for_message_box(DWORD pid, std::chrono::milliseconds limit) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    poll_until(
        [&] {
            EnumWindows(
                [](HWND window, LPARAM parameter) {
                    auto* s = reinterpret_cast<Search*>(parameter);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    wchar_t class_name[16] = {};
                    GetClassNameW(window, class_name, 16);
                    if (owner == s->pid && std::wstring_view(class_name) == L"#32770" && IsWindowVisible(window))
                        s->found = window;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        limit, std::chrono::milliseconds(50));
    return search.found;
}

// A window's text, asked with a bound (the box belongs to another process).
inline std::wstring window_text(HWND window) {
    std::vector<wchar_t> buffer(4096, L'\0');
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, 2000, &length))
        return {};
    return std::wstring(buffer.data());
}

// The box's caption and the texts of its controls, one per line.
inline std::wstring message_box_text(HWND box) {
    std::wstring all = window_text(box);
    EnumChildWindows(
        box,
        [](HWND child, LPARAM parameter) {
            *reinterpret_cast<std::wstring*>(parameter) += L"\n" + window_text(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

// Presses the box's OK button.
inline void close_message_box(HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }

}  // namespace veilmark::testing
