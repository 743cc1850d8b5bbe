// Autostart against this machine's registry, environment, temporary folder
// and programs. The task scheduler is kept out: Wine's schtasks answers every
// query with success and would keep tasks in the shared prefix.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "veilmark/common/utf8.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/shell/process_launch.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

// The machine's registry, environment and temporary folder; a task
// scheduler that refuses everything.
class MachineWithoutScheduler final : public AutostartSystem {
public:
    // Counts the scheduler calls and refuses every one of them. Every other method passes straight
    // through to system_autostart(), so registry autostart is exercised while the scheduler always
    // fails.
    std::size_t scheduler_calls = 0;
    bool run_schtasks(std::span<const std::string>) override {
        ++scheduler_calls;
        return false;
    }
    std::optional<std::string> reg_get_string(std::string_view k, std::string_view n) override {
        return system_autostart().reg_get_string(k, n);
    }
    bool reg_value_exists(std::string_view k, std::string_view n) override {
        return system_autostart().reg_value_exists(k, n);
    }
    bool reg_set_string(std::string_view k, std::string_view n, std::string_view d) override {
        return system_autostart().reg_set_string(k, n, d);
    }
    void reg_delete_value(std::string_view k, std::string_view n) override { system_autostart().reg_delete_value(k, n); }
    std::optional<std::string> environment(std::string_view n) override { return system_autostart().environment(n); }
    std::optional<std::string> write_temp_file(std::string_view s, std::string_view b) override {
        return system_autostart().write_temp_file(s, b);
    }
    void remove_file(std::string_view p) override { system_autostart().remove_file(p); }
};

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Unique task and Run value names keep the test away from any real autostart entry. Registration
// must report the registry method and store the executable path in quotes, for example
// "C:\x\a.exe" inside double quotes.
TEST(AutostartOnTheMachine, RunValueIsWrittenReadAndRemovedInTheRegistry) {
    MachineWithoutScheduler machine;
    AutostartContext context = *autostart_context();
    context.task_name = testing::unique_name("VeilmarkAutostartTest");
    context.run_value_name = testing::unique_name("Veilmark Application Test");
    const std::string exe = utf16_to_utf8(context.executable_path);

    EXPECT_EQ(autostart_state(machine, context), AutostartState::None);
    EXPECT_EQ(register_autostart(machine, context, false), AutostartMethod::Registry);
    EXPECT_EQ(machine.reg_get_string(kRunKey, context.run_value_name), "\"" + exe + "\"");
    EXPECT_EQ(autostart_state(machine, context), AutostartState::Registry);

    // Written by hand with a trailing blank: still this program.
    ASSERT_TRUE(machine.reg_set_string(kRunKey, context.run_value_name, "\"" + exe + "\"  "));
    EXPECT_EQ(autostart_state(machine, context), AutostartState::Registry);
    ASSERT_TRUE(machine.reg_set_string(kRunKey, context.run_value_name, R"("C:\Elsewhere\Veilmark.exe")"));
    EXPECT_EQ(autostart_state(machine, context), AutostartState::None);

    // The first call removes the value. The second finds nothing and changes nothing.
    // scheduler_calls > 0 shows that the scheduler was consulted, and refused, along the way.
    unregister_autostart(machine, context);
    EXPECT_FALSE(machine.reg_value_exists(kRunKey, context.run_value_name));
    EXPECT_FALSE(machine.reg_get_string(kRunKey, context.run_value_name));
    unregister_autostart(machine, context);  // nothing left: nothing happens
    EXPECT_GT(machine.scheduler_calls, 0u);
}

// Uses a unique key under HKEY_CURRENT_USER, and RegDeleteTreeW removes it again at the end. A
// DWORD value exists but is not read as text. 1023 characters read back while 1024 do not, so the
// read limit lies between the two. A non-ASCII path round-trips.
TEST(AutostartOnTheMachine, RegistryReadsOnlyTextValuesThatFit) {
    AutostartSystem& machine = system_autostart();
    const std::string key = R"(Software\Veilmark\Tests\)" + testing::unique_name("autostart");
    const std::wstring wide_key = string_to_wide(key);
    const DWORD number = 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wide_key.c_str(), L"number", REG_DWORD, &number, sizeof(number)),
              ERROR_SUCCESS);
    EXPECT_TRUE(machine.reg_value_exists(key, "number"));
    EXPECT_FALSE(machine.reg_get_string(key, "number")) << "another type";
    ASSERT_TRUE(machine.reg_set_string(key, "long", std::string(1023, 'a')));
    EXPECT_EQ(machine.reg_get_string(key, "long"), std::string(1023, 'a'));
    ASSERT_TRUE(machine.reg_set_string(key, "too long", std::string(1024, 'a')));
    EXPECT_FALSE(machine.reg_get_string(key, "too long"));
    ASSERT_TRUE(machine.reg_set_string(key, "text", "C:\\测试\\Veilmark.exe"));
    EXPECT_EQ(machine.reg_get_string(key, "text"), "C:\\测试\\Veilmark.exe");
    machine.reg_delete_value(key, "text");
    EXPECT_FALSE(machine.reg_value_exists(key, "text"));
    RegDeleteTreeW(HKEY_CURRENT_USER, wide_key.c_str());
}

TEST(AutostartOnTheMachine, TaskDefinitionGoesToAFreshFileEachTime) {
    AutostartSystem& machine = system_autostart();
    // The definition is built for a path containing '&'. Two writes of the same bytes must give
    // two different files, each named with the "VeilmarkAutostart-" prefix and holding the bytes
    // exactly.
    const std::string bytes = task_definition_bytes("alice", R"(C:\R&D\Veilmark.exe)", true);
    const std::optional<std::string> first = machine.write_temp_file("VeilmarkAutostart", bytes);
    const std::optional<std::string> second = machine.write_temp_file("VeilmarkAutostart", bytes);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const std::filesystem::path first_path(string_to_wide(*first));
    EXPECT_EQ(read_bytes(first_path), bytes);
    EXPECT_TRUE(first_path.filename().string().starts_with("VeilmarkAutostart-"));
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns the folder with a trailing backslash, so parent_path() of it gives the
    // folder itself, which is then compared with the folder of the written file.
    EXPECT_EQ(first_path.parent_path(), std::filesystem::path(std::wstring(temp, length)).parent_path());
    machine.remove_file(*first);
    machine.remove_file(*second);
    EXPECT_FALSE(std::filesystem::exists(first_path));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(string_to_wide(*second))));
}

// What another program of the user tries on the task definition while
// schtasks reads it: the scheduler of this system pauses there and records
// whether a write, a delete and a rename of the file were refused and
// whether a reader still sees the bytes that were written.
class TamperingScheduler final : public AutostartSystem {
public:
    // Records what the tampering attempts inside run_schtasks achieved; the test reads these
    // fields after registration has finished.
    bool saw_definition = false;
    bool write_refused = false;
    bool delete_refused = false;
    bool rename_refused = false;
    std::string read_back;

    bool run_schtasks(std::span<const std::string> arguments) override {
        // Only the call with six arguments and "/XML" at index 4 names the definition file, at
        // index 5. Every other call is refused without touching anything.
        if (arguments.size() != 6 || arguments[4] != "/XML") return false;
        saw_definition = true;
        const std::wstring path = string_to_wide(arguments[5]);
        // Asks for the widest sharing, so a refused open reflects how the file is already held and
        // not a sharing mode requested here.
        UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        write_refused = !writer;
        delete_refused = !DeleteFileW(path.c_str());
        rename_refused = !MoveFileExW(path.c_str(), (path + L".moved").c_str(), MOVEFILE_REPLACE_EXISTING);
        read_back = read_bytes(std::filesystem::path(path));
        // Since the next form is refused as well, registration ends in BothFailed.
        return false;  // the command-line form follows
    }
    std::optional<std::string> reg_get_string(std::string_view, std::string_view) override { return std::nullopt; }
    bool reg_value_exists(std::string_view, std::string_view) override { return false; }
    bool reg_set_string(std::string_view, std::string_view, std::string_view) override { return false; }
    void reg_delete_value(std::string_view, std::string_view) override {}
    std::optional<std::string> environment(std::string_view n) override { return system_autostart().environment(n); }
    std::optional<std::string> write_temp_file(std::string_view s, std::string_view b) override {
        return system_autostart().write_temp_file(s, b);
    }
    void remove_file(std::string_view p) override { system_autostart().remove_file(p); }
};

TEST(AutostartOnTheMachine, TaskDefinitionCannotBeChangedWhileSchtasksReadsIt) {
    // task_user below dereferences the USERNAME value, so the variable is set when it is missing.
    if (!system_autostart().environment("USERNAME")) SetEnvironmentVariableW(L"USERNAME", L"alice");
    TamperingScheduler machine;
    AutostartContext context = *autostart_context();
    context.task_name = testing::unique_name("VeilmarkAutostartTest");
    const std::string exe = utf16_to_utf8(context.executable_path);
    EXPECT_EQ(register_autostart(machine, context, true), std::unexpected(AutostartError::BothFailed));
    ASSERT_TRUE(machine.saw_definition);
    EXPECT_TRUE(machine.write_refused);
    EXPECT_TRUE(machine.delete_refused);
    EXPECT_TRUE(machine.rename_refused);
    // What a reader sees must equal the bytes built from this user, this domain and this
    // executable, so nothing altered the definition between its writing and schtasks reading it.
    EXPECT_EQ(machine.read_back, task_definition_bytes(task_user(*machine.environment("USERNAME"),
                                                                 machine.environment("USERDOMAIN")),
                                                       exe, true));
}

// The definition is held from its writing until it is removed, then it goes.
TEST(AutostartOnTheMachine, TaskDefinitionIsHeldUntilItIsRemoved) {
    AutostartSystem& machine = system_autostart();
    // The written file stays held: a plain DeleteFileW fails until remove_file is called, and
    // after that call the file is gone.
    const std::optional<std::string> file = machine.write_temp_file("VeilmarkAutostart", "<Task/>");
    ASSERT_TRUE(file);
    const std::wstring path = string_to_wide(*file);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    machine.remove_file(*file);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path)));
}

// A schtasks.exe beside the test program and in its working folder is never
// run: the tool comes from the system folder.
TEST(AutostartOnTheMachine, SchtasksComesFromTheSystemFolder) {
    // A marker program is planted as schtasks.exe both beside the test executable and in a working
    // folder that becomes current. task_exists and delete_task must run neither copy, which the
    // missing schtasks-ran.txt in both folders shows.
    testing::TempDir working;
    const std::filesystem::path beside = testing::executable_dir() / "schtasks.exe";
    const std::filesystem::path in_working = working.path() / "schtasks.exe";
    std::filesystem::copy_file(testing::program_path("schtasks_marker"), beside,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(testing::program_path("schtasks_marker"), in_working);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(working.path());

    const std::string task = testing::unique_name("VeilmarkAutostartTest");
    task_exists(system_autostart(), task);
    delete_task(system_autostart(), task);

    // The previous current folder is restored before the TempDir is removed at scope end, because
    // Windows will not delete a folder that is a process's current folder.
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove(beside, ignored);
    EXPECT_FALSE(std::filesystem::exists(testing::executable_dir() / "schtasks-ran.txt"));
    EXPECT_FALSE(std::filesystem::exists(working.path() / "schtasks-ran.txt"));
    std::filesystem::remove(testing::executable_dir() / "schtasks-ran.txt", ignored);

    // The planted tool itself works: run by its path it leaves its mark.
    const std::vector<std::string> none;
    // Run by its own path with no arguments, the planted copy exits with 0 and leaves its mark, so
    // the missing marks above mean it was never run.
    EXPECT_EQ(run_hidden_and_wait(in_working, none, std::chrono::seconds(20)), 0u);
    EXPECT_TRUE(std::filesystem::exists(working.path() / "schtasks-ran.txt"));
}

// A variable that is unset gives nullopt, and one set to empty gives ""; the last call removes the
// variable again.
TEST(AutostartOnTheMachine, EnvironmentTellsUnsetFromEmpty) {
    AutostartSystem& machine = system_autostart();
    const std::wstring name = testing::unique_wname(L"VEILMARK_TEST_VAR");
    const std::string narrow = wide_to_string(name);
    EXPECT_FALSE(machine.environment(narrow));
    SetEnvironmentVariableW(name.c_str(), L"");
    EXPECT_EQ(machine.environment(narrow), "");
    SetEnvironmentVariableW(name.c_str(), L"DOMAIN");
    EXPECT_EQ(machine.environment(narrow), "DOMAIN");
    SetEnvironmentVariableW(name.c_str(), nullptr);
}

TEST(ProcessLaunch, SystemProgramsRunByFullPathWithTheirExitCode) {
    // cmd.exe resolves to an absolute, existing path. Its exit code 7 comes back unchanged, and a
    // program that does not exist fails with an error that reports not_found().
    const std::optional<std::filesystem::path> cmd = system_program_path(L"cmd.exe");
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(cmd->is_absolute());
    EXPECT_TRUE(std::filesystem::exists(*cmd));
    const std::vector<std::string> arguments{"/c", "exit", "7"};
    EXPECT_EQ(run_hidden_and_wait(*cmd, arguments, 20s), 7u);
    const std::vector<std::string> none;
    const auto missing = run_hidden_and_wait(cmd->parent_path() / "no-such-program.exe", none, 20s);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found());
}

// A program that does not end (a hung task scheduler) is ended at the limit
// and the run fails, even when what it started holds its output open.
TEST(ProcessLaunch, AHungProgramIsEndedAtTheLimit) {
    testing::TempDir dir;
    // A copy of fake_pssuspend runs with mode.txt beside it set to spawn-hang. With a limit of 1
    // s, the run must end within 6 s and fail with WAIT_TIMEOUT as its code.
    std::filesystem::copy_file(testing::program_path("fake_pssuspend"), dir.path() / "hung.exe");
    std::ofstream(dir.path() / "mode.txt") << "spawn-hang";
    const std::vector<std::string> none;
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_hidden_and_wait(dir.path() / "hung.exe", none, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, static_cast<std::uint32_t>(WAIT_TIMEOUT));
    std::ifstream child_file(dir.path() / "child.txt");
    DWORD child_pid = 0;
    // If child.txt holds a pid, that process is ended and waited for, so it does not outlive the
    // test and keep the temporary folder in use.
    if (child_file >> child_pid) {
        if (HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child_pid)) {
            TerminateProcess(child, 0);
            WaitForSingleObject(child, 5000);
            CloseHandle(child);
        }
    }
}

}  // namespace
}  // namespace veilmark
