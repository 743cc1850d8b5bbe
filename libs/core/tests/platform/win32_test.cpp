// The shared Win32 wrappers, against real processes, windows and code pages.
// Runs with LC_ALL=zh_CN.UTF-8, which gives Wine the ANSI code page 936.
#include "veilmark/core/platform/win32.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "veilmark/core/platform/dpi_awareness.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

// Folds only the ASCII letters A to Z to lower case and leaves every other byte alone, so
// multi-byte UTF-8 sequences pass through unchanged; for example "C:\Tests\WIN32_TEST.EXE" becomes
// "c:\tests\win32_test.exe".
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A thread that starts out unaware of DPI scaling (as a thread of a program
// without a manifest does on Windows) is per-monitor aware after the call.
TEST(DpiAwareness, AnUnawareThreadBecomesPerMonitorAware) {
    bool unaware_first = false;
    bool aware_before = true;
    bool made = false;
    bool aware_after = false;
    // The calls run on a fresh thread, so the DPI awareness they change stays with that thread and
    // never reaches the test runner's thread or later tests. The four results come out through the
    // reference captures and are read only after join.
    std::thread([&] {
        unaware_first = make_thread_dpi_unaware();
        aware_before = thread_is_per_monitor_dpi_aware();
        made = make_thread_per_monitor_dpi_aware();
        aware_after = thread_is_per_monitor_dpi_aware();
    }).join();
    // An assertion, not an expectation: if the thread could not first be made unaware, the
    // remaining checks would not show a change from unaware to aware.
    ASSERT_TRUE(unaware_first);
    EXPECT_FALSE(aware_before);
    EXPECT_TRUE(made);
    EXPECT_TRUE(aware_after);
}

// Each case gives UTF-16 units, the lossy UTF-8 that wide_to_string must produce, and whether
// wide_to_string_strict succeeds. strict_ok is false exactly for the inputs with an unpaired
// surrogate. For example, 0xD83D 0xDE00 join into one four-byte character. 0xD83D followed by 'b'
// is a lone high surrogate and becomes U+FFFD. The reversed order 0xDE00 0xD83D gives two
// replacement characters, one for each unit.
TEST(WideToString, UnpairedSurrogatesBecomeReplacementCharacters) {
    const struct {
        std::wstring units;
        std::string text;
        bool strict_ok;
    } cases[] = {
        {L"", "", true},
        {L"abc", "abc", true},
        {L"\u4E2D\u6587", "中文", true},
        {std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'}, "a\U0001F600b", true},
        {std::wstring{L'a', wchar_t(0xD83D), L'b'}, "a\uFFFDb", false},
        {std::wstring{L'a', wchar_t(0xDE00)}, "a\uFFFD", false},
        {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, "\uFFFD\uFFFD", false},
        {std::wstring{wchar_t(0xD83D)}, "\uFFFD", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wide_to_string(c.units), c.text);
        EXPECT_EQ(wide_to_string_strict(c.units).has_value(), c.strict_ok);
    }
    // The opposite direction: UTF-8 text with non-ASCII characters becomes the matching UTF-16
    // units.
    EXPECT_EQ(string_to_wide("中文 ok"), L"\u4E2D\u6587 ok");
}

TEST(DecodeConsoleOutput, ActiveCodePageFirstThenLossyUtf8) {
    // The expected texts hold only under ANSI code page 936, which the test environment gets from
    // its locale. On any other code page the test is skipped instead of failed.
    if (GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"plain ascii\r\n", "plain ascii\r\n"},
        // "中文" in GBK; not valid UTF-8.
        {"\xD6\xD0\xCE\xC4", "中文"},
        // "€" in UTF-8 leaves a lone lead byte in GBK: read as UTF-8.
        {"\xE2\x82\xAC", "€"},
        // Valid in neither (a GBK lead byte at the end, a stray UTF-8
        // continuation byte): UTF-8 with replacement characters.
        {"ok \x81", "ok \uFFFD"},
        {"\xD6\xD0\x81", "\uFFFD\u0401"},
    };
    // The failure message names the expected text, so the failing case can be found among the
    // others.
    for (const auto& c : cases) {
        EXPECT_EQ(decode_console_output(c.bytes), c.text) << "bytes of \"" << c.text << "\"";
    }
}

TEST(DecodeConsoleOutput, GivenCodePage) {
    // With a code page passed in, the bytes are read in that page. The last call gives two of the
    // three bytes of a UTF-8 character, and the cut-off sequence comes back as a single U+FFFD.
    EXPECT_EQ(decode_console_output("\xD6\xD0\xCE\xC4", 936), "中文");
    EXPECT_EQ(decode_console_output("\xE4\xB8\xAD", CP_UTF8), "中");
    EXPECT_EQ(decode_console_output("\xE4\xB8", CP_UTF8), "\uFFFD");
}

TEST(OsErrors, CarryTheCodeAndTheSystemText) {
    // win32_result(FALSE) reads the thread's last error, so SetLastError must come right before it
    // with no other Win32 call in between. ERROR_ACCESS_DENIED is 5, which is the code checked
    // below and the "(os error 5)" ending of text(). The system message must also come back
    // without a trailing newline.
    SetLastError(ERROR_ACCESS_DENIED);
    const auto result = win32_result(FALSE);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, 5u);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_FALSE(result.error().message.ends_with("\n"));
    EXPECT_TRUE(result.error().text().ends_with(" (os error 5)")) << result.error().text();
    // TRUE is a success whatever the last error still holds.
    EXPECT_TRUE(win32_result(TRUE).has_value());
}

TEST(OpenProcess, OwnProcessAndAnInvalidId) {
    // The test's own process, opened with limited query rights, must succeed; GetProcessId on the
    // returned handle confirms that the handle names this process and not some other one.
    auto self = open_process(PROCESS_QUERY_LIMITED_INFORMATION, GetCurrentProcessId());
    ASSERT_TRUE(self.has_value()) << self.error().text();
    EXPECT_TRUE(self->valid());
    EXPECT_EQ(GetProcessId(self->get()), GetCurrentProcessId());

    // An id that is not expected to name any process must fail and carry a nonzero system error
    // code, not a zero that would hide the cause.
    const auto bogus = open_process(PROCESS_QUERY_LIMITED_INFORMATION, 0xFFFFFFF0u);
    ASSERT_FALSE(bogus.has_value());
    EXPECT_NE(bogus.error().code, 0u);
}

TEST(UniqueHandle, ClosesOnceAndMovesOwnership) {
    // A manual-reset, unnamed event serves only as a cheap kernel handle whose closing can be
    // observed.
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        UniqueHandle first(raw);
        // After the move, first no longer owns raw, so only second closes it, once, when the inner
        // scope ends.
        UniqueHandle second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        DWORD flags = 0;
        // GetHandleInformation succeeds only on an open handle, so here it tests whether raw is
        // still open.
        EXPECT_TRUE(GetHandleInformation(raw, &flags));
    }
    DWORD flags = 0;
    // The scope has ended and second has closed raw, so the same query now fails.
    EXPECT_FALSE(GetHandleInformation(raw, &flags));

    // Both INVALID_HANDLE_VALUE and a default-constructed UniqueHandle count as not valid; the
    // last check goes through the bool conversion.
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE).valid());
    UniqueHandle empty;
    EXPECT_FALSE(empty);
}

TEST(ProcessImagePath, OwnProcessAndProcessesThatCannotBeRead) {
    // The test's own image path is compared after lower() because the case of the path the system
    // reports can vary.
    const auto own = process_image_path(GetCurrentProcessId());
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(lower(*own).ends_with("\\win32_test.exe")) << *own;

    // Pid 0 and an id that is expected to be unused must both give no path instead of an empty or
    // wrong one.
    EXPECT_FALSE(process_image_path(0).has_value());
    EXPECT_FALSE(process_image_path(0xFFFFFFF0u).has_value());

    // A process that has ended and whose handles are closed.
    std::wstring command = L"\"" + veilmark::testing::program_path("log_writer_helper").wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // Starts the helper, waits up to 30 s for it to exit, then closes both handles so that nothing
    // in this process keeps the ended process object alive.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    const DWORD pid = info.dwProcessId;
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // The system may hold on to the ended process a little longer (about
    // half a second under Wine).
    const DWORD deadline = GetTickCount() + 10000;
    while (process_image_path(pid).has_value() && GetTickCount() < deadline) Sleep(20);
    // Until this point the loop has polled every 20 ms for up to 10 s. From here on the ended
    // process must give no image path.
    EXPECT_FALSE(process_image_path(pid).has_value());
}

// Hands every message to the default procedure. The test needs only a window that can receive
// posted messages.
LRESULT CALLBACK plain_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST(WindowCalls, PostMessageAndDestroyWindow) {
    // A unique class name keeps repeated or parallel runs from failing RegisterClassW on a name
    // that is already registered.
    const std::wstring class_name = veilmark::testing::unique_wname(L"veilmark-win32-test");
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = plain_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    ASSERT_NE(RegisterClassW(&window_class), 0);
    // HWND_MESSAGE as the parent makes a message-only window: it is never shown, but it can still
    // be posted to.
    HWND window = CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    ASSERT_TRUE(post_message(window, WM_APP + 7, 11, 22).has_value());
    MSG message{};
    // PeekMessageW with PM_REMOVE, filtered to WM_APP + 7 on this window, reads back exactly what
    // post_message queued, so the check confirms that wparam 11 and lparam 22 arrived unchanged.
    ASSERT_TRUE(PeekMessageW(&message, window, WM_APP + 7, WM_APP + 7, PM_REMOVE));
    EXPECT_EQ(message.wParam, 11u);
    EXPECT_EQ(message.lParam, 22);

    EXPECT_TRUE(destroy_window(window).has_value());
    EXPECT_FALSE(IsWindow(window));
    // The window is gone: both calls fail with the system's error.
    const auto again = destroy_window(window);
    ASSERT_FALSE(again.has_value());
    // Destroying a window that is already gone must fail and carry the system error code, not
    // report success again.
    EXPECT_NE(again.error().code, 0u);
    const auto posted = post_message(window, WM_APP, 0, 0);
    ASSERT_FALSE(posted.has_value());
    // Posting to the destroyed window must fail with ERROR_INVALID_WINDOW_HANDLE in particular.
    EXPECT_EQ(posted.error().code, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // The class is unregistered only after its window has been destroyed, because Win32 does not
    // unregister a class while a window of that class still exists.
    UnregisterClassW(class_name.c_str(), window_class.hInstance);
}

}  // namespace
}  // namespace veilmark
