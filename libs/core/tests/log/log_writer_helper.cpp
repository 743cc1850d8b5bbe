// Test helper with three modes.
//   log_writer_helper <folder> <tag> <threads> <lines per thread>
//     Logs many lines from several threads into a log folder. Each line reads
//     "<tag> <thread> <index> " followed by a run of "x" long enough that a
//     torn write would show.
//   log_writer_helper hold <log file> <ready file> <seconds>   (Windows)
//     Takes the line lock of a log file the way a writer does, creates the
//     ready file and keeps the lock for that long, like a frozen writer.
//   log_writer_helper at-exit <folder> <profile> <text>
//     Logs <text> once the program's static objects are being destroyed (the
//     way a thread left running after a stop may still log), with the user's
//     profile folder set to <profile>.
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veilmark/core/log/log.hpp"

#ifdef _WIN32
#include <windows.h>

namespace {

int hold_line_lock(const std::filesystem::path& file, const std::filesystem::path& ready, int seconds) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 3;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(veilmark::log_detail::kLineLockOffset & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(veilmark::log_detail::kLineLockOffset >> 32);
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place)) return 4;
    std::ofstream(ready) << "locked\n";
    Sleep(static_cast<DWORD>(seconds) * 1000);
    UnlockFileEx(handle, 0, 1, 0, &place);
    CloseHandle(handle);
    return 0;
}

}  // namespace
#endif

namespace {

std::optional<std::string> g_at_exit_text;
// The blocks written over at exit, kept reachable.
void* g_junk[2048];

// Registered before the first log call, so that it runs after every static
// object that logging makes on its first use has been destroyed.
int log_at_exit(const std::filesystem::path& folder, const std::string& profile, const std::string& text) {
    g_at_exit_text = text;
    std::atexit([] {
        // What the exit freed so far is handed out again and written over
        // first, so that state destroyed before this point cannot pass for
        // intact.
        std::size_t held = 0;
        for (std::size_t size = 16; size <= 4096; size += 8) {
            for (int copies = 0; copies < 4 && held < std::size(g_junk); ++copies) {
                auto* junk = static_cast<char*>(std::malloc(size));
                if (junk) std::memset(junk, 0x5A, size);
                g_junk[held++] = junk;
            }
        }
        veilmark::log_warn(*g_at_exit_text);
    });
#ifdef _WIN32
    SetEnvironmentVariableA("USERPROFILE", profile.c_str());
#else
    setenv("USERPROFILE", profile.c_str(), 1);
#endif
    veilmark::set_log_level(veilmark::LogLevel::Info);
    veilmark::init_log_dir(folder, 7);
    veilmark::log_info("started in " + profile);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    if (std::string(argv[1]) == "at-exit") return log_at_exit(argv[2], argv[3], argv[4]);
    if (std::string(argv[1]) == "hold") {
#ifdef _WIN32
        return hold_line_lock(argv[2], argv[3], std::atoi(argv[4]));
#else
        return 2;
#endif
    }
    const std::filesystem::path folder = argv[1];
    const std::string tag = argv[2];
    const int threads = std::atoi(argv[3]);
    const int lines = std::atoi(argv[4]);

    veilmark::set_log_level(veilmark::LogLevel::Info);
    veilmark::init_log_dir(folder, 7);

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) {
                veilmark::log_info(tag + " " + std::to_string(t) + " " + std::to_string(i) + " " +
                                   std::string(700, 'x'));
            }
        });
    }
    for (auto& writer : writers) writer.join();
    return 0;
}
