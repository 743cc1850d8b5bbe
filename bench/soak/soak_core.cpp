#include "soak_core.hpp"

#include <thread>

#include "soak_pipe.hpp"

namespace veilmark::soak {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Gives the JSON literal for a bool, which is spliced unquoted into the config text.
const char* on_off(bool value) { return value ? "true" : "false"; }

// The EnumWindows parameter: the process id to match goes in, and the matching window comes out,
// left null when no window matched.
struct AgentSearch {
    DWORD pid;
    HWND found;
};

// Returning FALSE stops the enumeration at the first match. GetClassNameW cuts a longer class name
// to 63 characters, which is enough for the name compared here.
BOOL CALLBACK match_agent(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<AgentSearch*>(parameter);
    wchar_t class_name[64] = {};
    GetClassNameW(window, class_name, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && std::wstring_view(class_name) == L"VeilmarkAgentWindow") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// While it lives, programs started get no standard output or error of ours.
class QuietConsole {
public:
    // SetStdHandle is process-wide, so every thread of this process writes to NUL while this
    // object lives. If NUL cannot be opened, nothing is swapped and the destructor restores
    // nothing.
    QuietConsole()
        : nul_(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr)),
          out_(GetStdHandle(STD_OUTPUT_HANDLE)),
          err_(GetStdHandle(STD_ERROR_HANDLE)) {
        if (nul_ == INVALID_HANDLE_VALUE) return;
        SetStdHandle(STD_OUTPUT_HANDLE, nul_);
        SetStdHandle(STD_ERROR_HANDLE, nul_);
    }
    // Puts back the handles saved at construction, then closes NUL.
    ~QuietConsole() {
        if (nul_ == INVALID_HANDLE_VALUE) return;
        SetStdHandle(STD_OUTPUT_HANDLE, out_);
        SetStdHandle(STD_ERROR_HANDLE, err_);
        CloseHandle(nul_);
    }
    // A copy would restore the handles and close NUL a second time.
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    HANDLE nul_;
    HANDLE out_;
    HANDLE err_;
};

}  // namespace

// Each image becomes one by_name rule, with a comma only between rules; for example, two images
// give two objects and one comma. The image and scope strings are inserted as they are, so they
// must already be valid JSON string content.
std::string config_json(const CoreSettings& s, const std::vector<std::string>& images) {
    std::string rules;
    for (const std::string& image : images)
        rules += std::string(rules.empty() ? "" : ",") + R"({"process":")" + image + R"(","by_name":true})";
    return std::string(R"({"version":"v3.0.0.0","app_version":"3.2.0",)") +
           R"("setting":{"hide_current":false,"mute_after_hide":false,"freeze_after_hide":)" + on_off(s.freeze) +
           R"(,"enhanced_freeze":false,"power_scope":")" + s.scope + R"(","minimize_before_hide":)" +
           on_off(s.minimize) + R"(,"efficiency_after_hide":)" + on_off(s.efficiency) +
           R"(,"log_level":"debug","tray_enabled":true},)" +
           R"("notifications":{"on_start":false,"on_quit":false,"on_autostart":false,"on_hide":false,)"
           R"("on_show":false,"on_recovery_mismatch":false},)"
           R"("process_rules":[)" +
           rules + "]}";
}

// create_directory returns false without an error when the folder exists, so the loop tries name,
// then name-1, up to name-101, which is 102 names. A real error or running out of names clears
// path_, so the destructor removes nothing.
ProgramFolder::ProgramFolder(const std::filesystem::path& parent, const std::string& name) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    for (int attempt = 0;; ++attempt) {
        path_ = parent / (attempt == 0 ? name : name + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(path_, error)) break;
        if (error || attempt > 100) {
            error_ = "could not create a folder under " + parent.string() + ": " + error.message();
            path_.clear();
            return;
        }
    }
    // On a failed copy, path_ is kept, so the destructor still removes the partly filled folder;
    // ready_ stays false.
    for (const auto& [from, to] :
         {std::pair{"Veilmark", "Veilmark.exe"}, std::pair{"settings_standin", "config.exe"}}) {
        std::filesystem::copy_file(testing::program_path(from), path_ / to, error);
        if (error) {
            error_ = "could not copy " + testing::program_path(from).string() + ": " + error.message();
            return;
        }
    }
    ready_ = true;
}

// Nothing is removed after keep() or a failed creation; errors during removal are ignored.
ProgramFolder::~ProgramFolder() {
    if (keep_ || path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void ProgramFolder::write_config(const CoreSettings& settings, const std::vector<std::string>& images) const {
    testing::write_file_text(file("config.json"), config_json(settings, images));
}

std::string ProgramFolder::log_text() const { return testing::read_logs(file("logs")); }

// Clearing the agent first means a failed start leaves no stale window handle behind.
bool CoreRun::start(const ProgramFolder& folder, std::string& error) {
    agent_ = nullptr;
    {
        // Its console lines (warnings) stay in its log, out of the soak's output.
        QuietConsole quiet;
        // The quiet scope ends right after the launch, which gives this process its own output
        // back.
        process_ = testing::ChildProcess(folder.file("Veilmark.exe"), L"", folder.path());
    }
    if (!process_.started()) {
        error = "Veilmark.exe did not start";
        return false;
    }
    // Each poll waits up to 1 s for a reply and then 50 ms. The loop stops early if core exits,
    // and then the exit code below explains the failure.
    const auto deadline = Clock::now() + 30s;
    bool answered = false;
    while (!answered && Clock::now() < deadline && process_.running()) {
        const auto reply = pipe_request(R"({"cmd":"get_status"})", 1s);
        answered = reply && reply->find(R"("type":"status")") != std::string::npos;
        if (!answered) std::this_thread::sleep_for(50ms);
    }
    if (!answered) {
        // wait(0ms) has a code only if core has already ended, which tells a crash apart from a
        // pipe that never answered.
        const auto code = process_.wait(0ms);
        error = code ? "core ended at its start with exit code " + std::to_string(*code)
                     : "core's pipe did not answer get_status within 30 s of its start";
        return false;
    }
    // The window search may run until 10 s past the pipe's deadline, at most 40 s from launch in
    // all.
    while (Clock::now() < deadline + 10s) {
        AgentSearch search{process_.pid(), nullptr};
        EnumWindows(match_agent, reinterpret_cast<LPARAM>(&search));
        // agent_ takes the found window or null, and only a non-null handle ends the search.
        if ((agent_ = search.found)) return true;
        std::this_thread::sleep_for(25ms);
    }
    error = "core's agent window did not appear";
    return false;
}

// The limit is passed as whole milliseconds. The call is false when there is no agent window, or
// when SendMessageTimeoutW fails or times out; otherwise answer holds the window's result.
bool CoreRun::send_message(UINT message, WPARAM wparam, LPARAM lparam, std::chrono::milliseconds limit,
                           DWORD_PTR& answer) const {
    return agent_ && SendMessageTimeoutW(agent_, message, wparam, lparam, SMTO_NORMAL, static_cast<UINT>(limit.count()),
                                         &answer) != 0;
}

}  // namespace veilmark::soak
