// Autostart against a fake system: the task definition, every registration
// path, the status rules, removal, the move of the former product's entries
// and the tray switch.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {
namespace {

using testing::LogCapture;
using Args = std::vector<std::string>;

constexpr char kExe[] = R"(C:\Apps\Veilmark.exe)";

// A task scheduler, registry, environment and temporary folder in memory.
class FakeSystem final : public AutostartSystem {
public:
    std::map<std::string, std::string> env{{"USERNAME", "alice"}, {"USERDOMAIN", "HOME"}};
    std::map<std::pair<std::string, std::string>, std::string> registry;
    std::set<std::string> tasks;
    // When set, every /Query reports success whatever is in tasks, so the state and migration
    // tests can make a task look present without registering one.
    bool query_always_succeeds = false;  // Wine's schtasks
    // Each accept_ switch refuses one route on its own, so a test can push register_autostart down
    // each fallback in turn: definition file, then command line, then the Run value.
    bool accept_xml = true;
    bool accept_command_line = true;
    bool accept_delete = true;
    bool accept_registry_write = true;
    // When false, write_temp_file returns nullopt, so the definition-file route cannot even start.
    bool temp_write_works = true;

    // Every schtasks argument list, in call order; tests compare it directly or through verbs().
    std::vector<Args> calls;
    // Holds only the files not yet removed; the registration test requires it to be empty
    // afterwards, so every path, failures included, must delete its definition file.
    std::map<std::string, std::string> temp_files;  // those still present
    std::string xml_seen;                           // the file's bytes when /Create /XML ran
    // Only ever incremented, so each temp path is unique and a removed path is never handed out
    // again.
    int temp_files_made = 0;

    // Dispatches on the first argument and reads a switch's value through flag; args[0] is read
    // unchecked, so callers must pass at least one argument.
    bool run_schtasks(std::span<const std::string> arguments) override {
        const Args args(arguments.begin(), arguments.end());
        calls.push_back(args);
        // Scans only up to the last-but-one argument, so a switch in last position yields an empty
        // string, the same as a missing switch.
        const auto flag = [&](std::string_view name) -> std::string {
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (args[i] == name) return args[i + 1];
            return {};
        };
        if (args[0] == "/Query") return query_always_succeeds || tasks.contains(flag("/TN"));
        // Succeeds only when deletion is allowed and the task existed, so deleting an absent task
        // counts as a failure.
        if (args[0] == "/Delete") return accept_delete && tasks.erase(flag("/TN")) > 0;
        if (args[0] == "/Create") {
            // An empty /XML value counts as the command-line form, because flag returns an empty
            // string for an absent switch.
            const bool from_xml = !flag("/XML").empty();
            if (from_xml) {
                const auto file = temp_files.find(flag("/XML"));
                // A definition path that was never written or was already removed fails the create
                // before the bytes are captured.
                if (file == temp_files.end()) return false;
                // The bytes are captured before accept_xml is checked, so even a refused
                // definition can be inspected afterwards; the ampersand test relies on this.
                xml_seen = file->second;
            }
            if (from_xml ? !accept_xml : !accept_command_line) return false;
            // /F is not modelled: inserting a name that is already present just leaves the set
            // unchanged.
            tasks.insert(flag("/TN"));
            return true;
        }
        // Any verb other than /Query, /Delete or /Create fails.
        return false;
    }
    // Returns nullopt only when the value is absent; a stored empty string comes back as an empty
    // string, which the state test uses as a distinct case.
    std::optional<std::string> reg_get_string(std::string_view key, std::string_view name) override {
        const auto it = registry.find({std::string(key), std::string(name)});
        if (it == registry.end()) return std::nullopt;
        return it->second;
    }
    bool reg_value_exists(std::string_view key, std::string_view name) override {
        return registry.contains({std::string(key), std::string(name)});
    }
    bool reg_set_string(std::string_view key, std::string_view name, std::string_view data) override {
        if (!accept_registry_write) return false;
        registry[{std::string(key), std::string(name)}] = std::string(data);
        return true;
    }
    // Erasing a value that is not there does nothing.
    void reg_delete_value(std::string_view key, std::string_view name) override {
        registry.erase({std::string(key), std::string(name)});
    }
    // Erasing an entry gives nullopt, while an empty string stays present; the domain test needs
    // both to be told apart.
    std::optional<std::string> environment(std::string_view name) override {
        const auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> write_temp_file(std::string_view stem, std::string_view bytes) override {
        if (!temp_write_works) return std::nullopt;
        // For a stem "x", the first call gives C:\Temp\x-1.xml and the second C:\Temp\x-2.xml.
        const std::string path = R"(C:\Temp\)" + std::string(stem) + "-" + std::to_string(++temp_files_made) + ".xml";
        temp_files[path] = std::string(bytes);
        return path;
    }
    void remove_file(std::string_view path) override { temp_files.erase(std::string(path)); }

    // Reads the program's own Run value, the one under kRunKey and kRunValueName.
    std::optional<std::string> run_value() { return reg_get_string(kRunKey, kRunValueName); }
    // Reduces each call to its verb plus any /XML or /TR marker; for example,
    // {"/Create","/F","/TN",…,"/TR",…} becomes "/Create /TR", and a query becomes just "/Query".
    std::vector<std::string> verbs() const {
        std::vector<std::string> out;
        for (const Args& a : calls) {
            std::string verb = a[0];
            for (const std::string& arg : a)
                if (arg == "/XML" || arg == "/TR") verb += " " + arg;
            out.push_back(verb);
        }
        return out;
    }
};

// Converts the UTF-8 path to UTF-16 and dereferences the result of autostart_context, so it
// assumes the context is built successfully for the paths these tests pass.
AutostartContext context_for(std::string_view exe = kExe) { return *autostart_context(utf8_to_utf16(exe)); }

// The expected task XML with @USER@, @LEVEL@ and @COMMAND@ filled in verbatim; callers pass values
// that are already escaped, because no escaping happens here.
std::string expected_definition(std::string_view user, std::string_view command, std::string_view run_level) {
    std::string text = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Veilmark 开机自启（崩溃后自动重启）</Description>
  </RegistrationInfo>
  <Triggers>
    <LogonTrigger>
      <Enabled>true</Enabled>
      <UserId>@USER@</UserId>
    </LogonTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId>@USER@</UserId>
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>@LEVEL@</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <AllowHardTerminate>true</AllowHardTerminate>
    <StartWhenAvailable>true</StartWhenAvailable>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
    <RestartOnFailure>
      <Interval>PT1M</Interval>
      <Count>3</Count>
    </RestartOnFailure>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>@COMMAND@</Command>
    </Exec>
  </Actions>
</Task>
)";
    // Each mark is searched for again from the start until none is left, which fills both @USER@
    // occurrences; a value that contained its own mark would loop forever, but none of the tested
    // values do.
    for (const auto& [mark, value] : {std::pair<std::string_view, std::string_view>{"@USER@", user},
                                      {"@LEVEL@", run_level},
                                      {"@COMMAND@", command}})
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), value);
    return text;
}

// Byte order mark FF FE, then each UTF-16 unit with its low byte first; for example, '<' (0x003C)
// becomes 3C 00. Callers use substr(2) to drop the mark when searching for a fragment inside
// xml_seen.
std::string utf16le_with_bom(std::string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : utf8_to_utf16(text)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// One function supplies the text for both the log and the JSON error reply, so the two cannot
// drift apart.
TEST(AutostartErrors, OneTextForLogsAndPipeReplies) {
    EXPECT_EQ(autostart_error_text(AutostartError::PathUnknown), "无法确定程序路径");
    EXPECT_EQ(autostart_error_text(AutostartError::BothFailed),
              "计划任务与注册表方式均失败（可能被安全软件拦截或需要管理员权限）");
    EXPECT_EQ(error_response(AutostartError::BothFailed).serialize(),
              R"({"type":"error","message":"计划任务与注册表方式均失败（可能被安全软件拦截或需要管理员权限）"})");
}

// The characters & < > " ' become entity references in both the user and the path, the admin flag
// picks the run level, and the byte form is the same text in UTF-16LE with a byte order mark.
TEST(TaskDefinition, IsByteExactForBothRunLevelsAndEscapesUserAndPath) {
    const std::string path = R"(C:\R&D <new> "x" 'y'\Veilmark.exe)";
    const std::string escaped = R"(C:\R&amp;D &lt;new&gt; &quot;x&quot; &apos;y&apos;\Veilmark.exe)";
    EXPECT_EQ(task_definition_text("HOME\\alice", path, true),
              expected_definition("HOME\\alice", escaped, "HighestAvailable"));
    EXPECT_EQ(task_definition_text("o'neil&co", path, false),
              expected_definition("o&apos;neil&amp;co", escaped, "LeastPrivilege"));
    EXPECT_EQ(task_definition_bytes("alice", kExe, false),
              utf16le_with_bom(expected_definition("alice", kExe, "LeastPrivilege")));
}

// The domain and the name are joined with a backslash only for a present, non-empty domain; the
// registration below checks that an empty USERDOMAIN puts the bare name into the written file.
TEST(TaskDefinition, UserTakesTheDomainOnlyWhenItIsNonEmpty) {
    EXPECT_EQ(task_user("alice", std::string_view("HOME")), "HOME\\alice");
    EXPECT_EQ(task_user("alice", std::string_view("")), "alice");
    EXPECT_EQ(task_user("alice", std::nullopt), "alice");

    FakeSystem system;
    system.env["USERDOMAIN"] = "";
    ASSERT_TRUE(register_autostart(system, context_for(), false));
    EXPECT_NE(system.xml_seen.find(utf16le_with_bom("<UserId>alice</UserId>").substr(2)), std::string::npos);
}

// setup adjusts the fake before the call; verbs is the expected call sequence, and run_value_after
// is the program's Run value once the call returns.
struct RegisterCase {
    std::string name;
    std::function<void(FakeSystem&)> setup;
    bool admin;
    std::expected<AutostartMethod, AutostartError> result;
    std::vector<std::string> verbs;
    std::optional<std::string> run_value_after;
    // The warning that the definition file was given up for the command line.
    std::string fallback_warning = {};
};

// Expected in every case where /Create /XML was tried and refused.
constexpr char kXmlRefused[] = "计划任务程序未能按定义文件注册开机自启，改用命令行方式: VeilmarkAutostart";

TEST(RegisterAutostart, EveryPath) {
    const std::string quoted_exe = std::string("\"") + kExe + "\"";
    // In the first case, an existing Run value is deleted once the task is registered, so
    // run_value_after is nullopt.
    const std::vector<RegisterCase> cases = {
        {"the task from its definition file; an older Run value goes",
         [](FakeSystem& s) { s.registry[{std::string(kRunKey), std::string(kRunValueName)}] = "\"old\""; }, true,
         AutostartMethod::Task, {"/Create /XML"}, std::nullopt},
        {"no USERNAME: straight to the command-line form", [](FakeSystem& s) { s.env.erase("USERNAME"); }, false,
         AutostartMethod::Task, {"/Create /TR"}, std::nullopt},
        {"the definition file cannot be written (or was changed before it was held)",
         [](FakeSystem& s) { s.temp_write_works = false; }, false, AutostartMethod::Task, {"/Create /TR"},
         std::nullopt, "计划任务定义文件无法写入或写入后被改动，改用命令行方式注册开机自启: VeilmarkAutostart"},
        {"the definition refused, the command line accepted", [](FakeSystem& s) { s.accept_xml = false; }, true,
         AutostartMethod::Task, {"/Create /XML", "/Create /TR"}, std::nullopt, kXmlRefused},
        {"both task forms refused: the Run value, quoted",
         [](FakeSystem& s) { s.accept_xml = s.accept_command_line = false; }, true, AutostartMethod::Registry,
         {"/Create /XML", "/Create /TR"}, quoted_exe, kXmlRefused},
        {"nothing accepted",
         [](FakeSystem& s) { s.accept_xml = s.accept_command_line = s.accept_registry_write = false; }, false,
         std::unexpected(AutostartError::BothFailed), {"/Create /XML", "/Create /TR"}, std::nullopt, kXmlRefused},
    };
    // The capture is shared by every test, so only differences between counts are compared, never
    // absolute counts.
    LogCapture& log = LogCapture::instance();
    const std::vector<std::string> warnings = {
        "计划任务定义文件无法写入或写入后被改动，改用命令行方式注册开机自启: VeilmarkAutostart", kXmlRefused};
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        c.setup(system);
        std::vector<std::size_t> before;
        for (const std::string& w : warnings) before.push_back(log.count(w));
        EXPECT_EQ(register_autostart(system, context_for(), c.admin), c.result);
        // Each known warning must grow by exactly one when it is the case's fallback_warning, and
        // stay the same otherwise; this catches both missing and extra warnings.
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(log.count(warnings[i]), before[i] + (warnings[i] == c.fallback_warning ? 1 : 0)) << warnings[i];
        EXPECT_EQ(system.verbs(), c.verbs);
        EXPECT_EQ(system.run_value(), c.run_value_after);
        EXPECT_TRUE(system.temp_files.empty()) << "the definition file is left behind";
        for (const Args& call : system.calls) {
            // The command-line form is recognised by /TR at index 4, and its whole argument list
            // is checked, including a run level of HIGHEST or LIMITED that follows the admin flag.
            if (call.size() > 4 && call[4] == "/TR") {
                EXPECT_EQ(call, (Args{"/Create", "/F", "/TN", "VeilmarkAutostart", "/TR", quoted_exe, "/SC", "ONLOGON",
                                      "/RL", c.admin ? "HIGHEST" : "LIMITED"}));
            }
        }
        // Checked only when a definition was handed over; the user is HOME\alice because of the
        // fake's default environment.
        if (!system.xml_seen.empty()) {
            EXPECT_EQ(system.xml_seen,
                      utf16le_with_bom(expected_definition("HOME\\alice", kExe,
                                                           c.admin ? "HighestAvailable" : "LeastPrivilege")));
        }
    }
}

// Both task forms are refused so that all three routes run. calls[1] is the /Create /TR call that
// follows the refused /Create /XML, and index 5 is the value after /TR.
TEST(RegisterAutostart, PathWithAmpersandIsEscapedOnlyInTheDefinition) {
    FakeSystem system;
    system.accept_xml = system.accept_command_line = false;
    const std::string exe = R"(C:\R&D\Veilmark.exe)";
    EXPECT_EQ(register_autostart(system, context_for(exe), false), AutostartMethod::Registry);
    // The ampersand is escaped only inside the XML; the /TR argument and the Run value carry the
    // raw path in quotes.
    EXPECT_NE(system.xml_seen.find(utf16le_with_bom(R"(<Command>C:\R&amp;D\Veilmark.exe</Command>)").substr(2)),
              std::string::npos);
    EXPECT_EQ(system.calls[1][5], "\"" + exe + "\"");
    EXPECT_EQ(system.run_value(), "\"" + exe + "\"");
}

TEST(RegisterAutostart, PathThatIsNoUnicodeTextIsUnknown) {
    FakeSystem system;
    AutostartContext context = context_for();
    // Appending a lone high surrogate makes the UTF-16 path impossible to convert to UTF-8.
    context.executable_path.push_back(u'\xD800');
    EXPECT_EQ(register_autostart(system, context, false), std::unexpected(AutostartError::PathUnknown));
    // The path failure is reported before any schtasks call is made.
    EXPECT_TRUE(system.calls.empty());
    EXPECT_EQ(autostart_context(std::nullopt), std::unexpected(AutostartError::PathUnknown));
}

// A successful task query decides Task, even when the Run value names another copy; only without a
// task is the Run value compared, as a path rather than as text.
TEST(AutostartState, TaskFirstThenTheRunValueComparedAsAPath) {
    struct Case {
        std::string name;
        bool task;
        std::optional<std::string> run_value;
        AutostartState state;
    };
    // Quotes, surrounding white space (Unicode blanks included), doubled or trailing separators
    // and the case of the drive letter are ignored; the case of other components, an argument
    // after the path and an empty value all prevent a match.
    const std::vector<Case> cases = {
        {"the task's query succeeds (as Wine's always does)", true, R"("D:\Other\Veilmark.exe")", AutostartState::Task},
        {"no task, no value", false, std::nullopt, AutostartState::None},
        {"quoted with a trailing blank", false, "\"C:\\Apps\\Veilmark.exe\" ", AutostartState::Registry},
        {"unquoted, doubled and trailing separators", false, R"(C:\\Apps\Veilmark.exe\)", AutostartState::Registry},
        {"another drive-letter case", false, R"("c:\Apps\Veilmark.exe")", AutostartState::Registry},
        {"another copy of the program", false, R"("D:\Other\Veilmark.exe")", AutostartState::None},
        {"a component differing in case", false, R"("C:\apps\Veilmark.exe")", AutostartState::None},
        {"an argument after the path", false, R"("C:\Apps\Veilmark.exe" --min)", AutostartState::None},
        {"an empty value", false, "", AutostartState::None},
        {"Unicode white space around the quotes", false, "\u3000\u00A0\"C:\\Apps\\Veilmark.exe\"\u2003\u3000",
         AutostartState::Registry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        system.query_always_succeeds = c.task;
        if (c.run_value) system.registry[{std::string(kRunKey), std::string(kRunValueName)}] = *c.run_value;
        EXPECT_EQ(autostart_state(system, context_for()), c.state);
        // Every case, including the ones decided by the Run value, starts by querying the task.
        EXPECT_EQ(system.calls.front(), (Args{"/Query", "/TN", "VeilmarkAutostart"}));
    }
}

// Paths with two leading separators, one leading separator or none are three kinds that never
// equal each other, while forward slashes count the same as backslashes; both functions are
// checked with their arguments in both orders.
TEST(AutostartState, NetworkRootedAndRelativePathsAreThreeKinds) {
    const struct {
        const char* value;
        const char* program;
        bool same;
    } cases[] = {
        {R"(\\server\share\Veilmark.exe)", R"(\\server\share\Veilmark.exe)", true},
        {R"(\server\share\Veilmark.exe)", R"(\\server\share\Veilmark.exe)", false},
        {R"(\\server\share\Veilmark.exe)", R"(\server\share\Veilmark.exe)", false},
        {R"(server\share\Veilmark.exe)", R"(\server\share\Veilmark.exe)", false},
        {R"(//server/share/Veilmark.exe)", R"(\\server\share\Veilmark.exe)", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_value_names_program(c.value, c.program), c.same) << c.value << " against " << c.program;
        EXPECT_EQ(same_program_path(c.program, c.value), c.same) << c.program << " against " << c.value;
    }
}

// With the task present, it is deleted; the Run value is removed either way. On an empty system
// only the query runs, so /Delete is issued only after the query has found the task.
TEST(UnregisterAutostart, DeletesTheTaskWhenThereAndTheRunValueAlways) {
    FakeSystem system;
    system.tasks.insert("VeilmarkAutostart");
    system.registry[{std::string(kRunKey), std::string(kRunValueName)}] = "x";
    unregister_autostart(system, context_for());
    EXPECT_TRUE(system.tasks.empty());
    EXPECT_FALSE(system.run_value());

    FakeSystem empty;
    unregister_autostart(empty, context_for());
    EXPECT_EQ(empty.verbs(), (std::vector<std::string>{"/Query"}));
}

TEST(MigrateFormerAutostart, MovesFormerEntriesOrKeepsThemForTheNextStart) {
    LogCapture& log = LogCapture::instance();
    // These two registry entries belong to the former product and are what migration looks for and
    // deletes.
    const std::pair<std::string, std::string> former_run{std::string(kRunKey), std::string(kFormerRunValueName)};
    const std::pair<std::string, std::string> marker{std::string(kFormerMarkerKey), std::string(kFormerMarkerValueName)};

    {
        SCOPED_TRACE("nothing of the former product");
        FakeSystem system;
        EXPECT_EQ(migrate_former_autostart(system, context_for(), false), FormerAutostartOutcome::NothingFound);
        // With nothing to migrate, the only call is a query for the former task name.
        EXPECT_EQ(system.calls, (std::vector<Args>{{"/Query", "/TN", "TarnwickAutostart"}}));
    }
    {
        SCOPED_TRACE("a former Run value: registered anew, former entries deleted, task not queried first");
        FakeSystem system;
        system.registry[former_run] = "\"C:\\Tarnwick\\Tarnwick.exe\"";
        system.registry[marker] = "1";
        const std::size_t moved = log.count("发现旧品牌（Tarnwick）的自启注册，已迁移到新名称");
        EXPECT_EQ(migrate_former_autostart(system, context_for(), true), FormerAutostartOutcome::Migrated);
        // The first call queries this program's own task, before anything about the former task is
        // checked.
        EXPECT_EQ(system.calls.front(), (Args{"/Query", "/TN", "VeilmarkAutostart"}));
        EXPECT_TRUE(system.tasks.contains("VeilmarkAutostart"));
        EXPECT_FALSE(system.registry.contains(former_run));
        EXPECT_FALSE(system.registry.contains(marker));
        EXPECT_EQ(log.count("发现旧品牌（Tarnwick）的自启注册，已迁移到新名称"), moved + 1);
    }
    {
        // A former task that cannot be deleted still counts as migrated; it stays, and the failure
        // is logged once.
        SCOPED_TRACE("a former task that cannot be deleted stays, with a warning");
        FakeSystem system;
        system.tasks = {"TarnwickAutostart"};
        system.accept_delete = false;
        const std::size_t kept = log.count("旧计划任务 TarnwickAutostart 删除失败（可能需要管理员权限），暂予保留");
        EXPECT_EQ(migrate_former_autostart(system, context_for(), false), FormerAutostartOutcome::Migrated);
        EXPECT_TRUE(system.tasks.contains("TarnwickAutostart"));
        EXPECT_EQ(log.count("旧计划任务 TarnwickAutostart 删除失败（可能需要管理员权限），暂予保留"), kept + 1);
    }
    {
        // Because every query succeeds, the program is treated as registered already and no
        // definition file is created.
        SCOPED_TRACE("Wine: every task query succeeds, so this program counts as registered already");
        FakeSystem system;
        system.query_always_succeeds = true;
        EXPECT_EQ(migrate_former_autostart(system, context_for(), false), FormerAutostartOutcome::Migrated);
        EXPECT_EQ(std::ranges::count(system.verbs(), "/Create /XML"), 0);
    }
    {
        // When registration fails, the outcome is Kept, the former Run value stays so the next
        // start can retry, and the warning carries the BothFailed text.
        SCOPED_TRACE("registration fails: the former entries stay");
        FakeSystem system;
        system.registry[former_run] = "x";
        system.accept_xml = system.accept_command_line = system.accept_registry_write = false;
        const std::string warning = "旧品牌自启迁移失败，保留旧注册待下次启动重试: " +
                                    std::string(autostart_error_text(AutostartError::BothFailed));
        const std::size_t before = log.count(warning);
        EXPECT_EQ(migrate_former_autostart(system, context_for(), false), FormerAutostartOutcome::Kept);
        EXPECT_TRUE(system.registry.contains(former_run));
        EXPECT_EQ(log.count(warning), before + 1);
    }
    {
        // An unknown path also gives Kept and leaves the marker in place.
        SCOPED_TRACE("the program path is unknown");
        FakeSystem system;
        system.registry[marker] = "1";
        EXPECT_EQ(migrate_former_autostart(system, std::unexpected(AutostartError::PathUnknown), false),
                  FormerAutostartOutcome::Kept);
        EXPECT_TRUE(system.registry.contains(marker));
    }
}

// Collects messages until try_receive comes back empty, which also leaves the shared queue empty
// for the next case.
std::vector<ToastMessage> drain(ToastReceiver& receiver) {
    std::vector<ToastMessage> out;
    while (auto message = receiver.try_receive()) out.push_back(*message);
    return out;
}

// Builds the expected toast from two text ids, using the same i18n_text lookup as the code under
// test.
ToastMessage toast(std::uint8_t title, std::uint8_t body) {
    return {std::string(i18n_text(title)), std::string(i18n_text(body))};
}

TEST(ToggleAutostartFromTray, SwitchesAndTellsTheUser) {
    // One queue serves every case; draining after each call keeps the cases' toasts apart.
    auto [notifier, receiver] = make_toast_queue();
    struct Case {
        std::string name;
        std::function<void(FakeSystem&)> setup;
        bool admin;
        bool notify;
        AutostartState after;
        std::vector<ToastMessage> toasts;
    };
    // A registered task is switched off; otherwise registration runs, and the body text depends on
    // the method used and on the admin flag. With notifications off, the task is still registered
    // but no toast is sent.
    const std::vector<Case> cases = {
        {"registered: switched off", [](FakeSystem& s) { s.tasks.insert("VeilmarkAutostart"); }, false, true,
         AutostartState::None, {toast(text_id::autostart_off_title, text_id::autostart_off_body)}},
        {"task with administrator rights", [](FakeSystem&) {}, true, true, AutostartState::Task,
         {toast(text_id::autostart_on_title, text_id::autostart_on_task_admin)}},
        {"task as a standard user", [](FakeSystem&) {}, false, true, AutostartState::Task,
         {toast(text_id::autostart_on_title, text_id::autostart_on_task_user)}},
        {"Run value", [](FakeSystem& s) { s.accept_xml = s.accept_command_line = false; }, false, true,
         AutostartState::Registry, {toast(text_id::autostart_on_title, text_id::autostart_on_run_value)}},
        {"failure",
         [](FakeSystem& s) { s.accept_xml = s.accept_command_line = s.accept_registry_write = false; }, true, true,
         AutostartState::None, {toast(text_id::autostart_failed_title, text_id::autostart_failed_body)}},
        {"notifications switched off", [](FakeSystem&) {}, false, false, AutostartState::Task, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        c.setup(system);
        EXPECT_EQ(toggle_autostart_from_tray(system, context_for(), c.admin, notifier, c.notify), c.after);
        EXPECT_EQ(drain(receiver), c.toasts);
    }

    FakeSystem system;
    const std::string warning = "托盘菜单切换开机自启失败，无法确定核心程序路径，自启状态未改变: 无法确定程序路径";
    const std::size_t before = LogCapture::instance().count(warning);
    // With no known path, the toggle makes no schtasks call and sends no toast, and only the
    // warning records that nothing changed.
    toggle_autostart_from_tray(system, std::unexpected(AutostartError::PathUnknown), false, notifier, true);
    EXPECT_TRUE(system.calls.empty());
    EXPECT_TRUE(drain(receiver).empty());
    EXPECT_EQ(LogCapture::instance().count(warning), before + 1);
}

}  // namespace
}  // namespace veilmark
