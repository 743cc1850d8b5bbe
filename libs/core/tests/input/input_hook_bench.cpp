// What the mouse hook callback costs: 10,000 synthetic mouse moves through
// an empty hook that only passes the event on, then through the real
// callback twice: with the default triggers (middle button, no corner: a
// move only reads the corner bits) and with all four corners on (fast-only,
// so every move takes the corner path with its monitor lookup). Each call is
// timed inside the hook with the performance counter. Prints median and
// worst of each. Run by hand under Wine:
//   scripts/wine-exec.sh build/.../bin/input_hook_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "veilmark/core/input/input_hooks.hpp"

namespace {

constexpr int kMoves = 10000;

LARGE_INTEGER g_frequency;
std::vector<double> g_samples;  // microseconds, reserved before the run
HOOKPROC g_inner = nullptr;

LRESULT CALLBACK empty_proc(int code, WPARAM wparam, LPARAM lparam) {
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK timed_proc(int code, WPARAM wparam, LPARAM lparam) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const LRESULT result = g_inner(code, wparam, lparam);
    QueryPerformanceCounter(&end);
    if (wparam == WM_MOUSEMOVE && g_samples.size() < g_samples.capacity())
        g_samples.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 / g_frequency.QuadPart);
    return result;
}

void move_to(int x, int y) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = static_cast<LONG>(x * 65535LL / (width - 1));
    input.mi.dy = static_cast<LONG>(y * 65535LL / (height - 1));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}

struct Figures {
    double median = 0;
    double worst = 0;
    std::size_t count = 0;
};

// Installs the hook on a thread of its own (as the agent does), sends the
// moves from this thread and returns the timings.
Figures run(HOOKPROC inner) {
    g_inner = inner;
    g_samples.clear();
    g_samples.reserve(kMoves);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD thread_id = 0;
    std::thread hook_thread([&] {
        thread_id = GetCurrentThreadId();
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, timed_proc, GetModuleHandleW(nullptr), 0);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(ready);
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        UnhookWindowsHookEx(hook);
    });
    WaitForSingleObject(ready, INFINITE);
    for (int i = 0; i < kMoves; ++i) move_to(200 + (i % 800), 200 + (i % 600));
    Sleep(200);
    PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
    hook_thread.join();
    CloseHandle(ready);

    Figures figures;
    figures.count = g_samples.size();
    if (g_samples.empty()) return figures;
    std::sort(g_samples.begin(), g_samples.end());
    figures.median = g_samples[g_samples.size() / 2];
    figures.worst = g_samples.back();
    return figures;
}

}  // namespace

int main() {
    QueryPerformanceFrequency(&g_frequency);
    using namespace veilmark;
    MouseSettings settings;
    settings.slots[static_cast<std::size_t>(MouseSlot::Middle)] = {true, 2, 0, 0, 0};
    input_tables().publish_mouse_settings(settings);

    const Figures empty = run(empty_proc);
    input_tables().publish_corner_bits(0);
    const Figures buttons = run(mouse_hook_proc);
    input_tables().publish_corner_bits(corner_bit::any_corner | corner_bit::fast_only);
    const Figures corners = run(mouse_hook_proc);
    auto print = [&](const char* name, const Figures& f) {
        std::printf("  %-28s %5zu moves, median %8.2f us, worst %9.2f us, median ratio to empty %.2f\n", name,
                    f.count, f.median, f.worst, empty.median > 0 ? f.median / empty.median : 0.0);
    };
    std::printf("mouse hook callback cost\n");
    print("empty hook", empty);
    print("veilmark, middle button only", buttons);
    print("veilmark, four corners", corners);
    return empty.count == 0 || buttons.count == 0 || corners.count == 0 ? 1 : 0;
}
