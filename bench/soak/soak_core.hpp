// Veilmark.exe under soak: its program folder (a copy of core, the stand-in
// settings program as config.exe, the helper copies), its configuration,
// and the running process with its agent window.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core_process.hpp"

namespace veilmark::soak {

// How long a message sent to core's window (the end of the session) may
// take to be answered.
inline constexpr std::chrono::seconds kMessageLimit{30};

// The settings the steps change; the rest of config.json stays as the
// tests have it (notifications off, debug log, this version, so that core
// opens no settings program).
struct CoreSettings {
    bool freeze = true;
    std::string scope = "self";
    bool minimize = false;
    bool efficiency = false;
};

std::string config_json(const CoreSettings& settings, const std::vector<std::string>& images);

// A program folder under `parent`, named after the sequence's seed; kept
// or removed at the end as the run decides.
class ProgramFolder {
public:
    ProgramFolder(const std::filesystem::path& parent, const std::string& name);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    void keep() { keep_ = true; }
    void write_config(const CoreSettings& settings, const std::vector<std::string>& images) const;
    // Core's log files, one after the other (the whole text; empty before
    // core has written any).
    std::string log_text() const;

private:
    std::filesystem::path path_;
    bool ready_ = false;
    bool keep_ = false;
    std::string error_;
};

// The running core: started from the folder, answering its pipe, with its
// agent window.
class CoreRun {
public:
    // Starts core and waits (bounded) for its pipe's answer and its window.
    bool start(const ProgramFolder& folder, std::string& error);
    // TerminateProcess, as a crash would end it.
    void kill() {
        process_.kill();
        agent_ = nullptr;
    }
    bool running() const { return process_.running(); }
    DWORD pid() const { return process_.pid(); }
    std::optional<DWORD> wait(std::chrono::milliseconds limit) { return process_.wait(limit); }
    HWND agent() const { return agent_; }
    // A message sent with a bound; false when core did not take it in time.
    bool send_message(UINT message, WPARAM wparam, LPARAM lparam, std::chrono::milliseconds limit,
                      DWORD_PTR& answer) const;
    bool post_hotkey(WPARAM action) const { return agent_ && PostMessageW(agent_, WM_HOTKEY, action, 0); }

private:
    testing::ChildProcess process_;
    HWND agent_ = nullptr;
};

}  // namespace veilmark::soak
