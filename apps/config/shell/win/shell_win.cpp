#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "commands/command_sets.hpp"
#include "commands/dispatcher.hpp"
#include "commands/key_capture.hpp"
#include "shell/asset_store.hpp"
#include "shell/event_hub.hpp"
#include "shell/hand_off.hpp"
#include "shell/http_server.hpp"
#include "shell/launch_policy.hpp"
#include "shell/pools.hpp"
#include "shell/shell.hpp"
#include "shell/startup_logging.hpp"
#include "shell/win/browser.hpp"
#include "shell/win/launch_system.hpp"
#include "shell/win/single_instance.hpp"
#include "shell/win/ui_thread.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/process_launch.hpp"
#include "veilmark/core/shell/user_level.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark::config {

namespace {

// After the window is gone the server keeps serving this long, so the page's
// last save on leaving is neither refused nor cut off.
constexpr auto kServeAfterWindow = std::chrono::seconds(3);
// Then bodies still under way (a save waiting up to 10 s for the file's
// lock, then writing) are waited for this long before the process ends.
constexpr auto kBodiesAtEnd = std::chrono::seconds(12);
// A second start whose hand-off found no instance window or was refused
// (the running one is ending) waits this long for the instance mutex, then
// runs as the first; meanwhile it hands off to an instance that another
// waiting start has become.
// The ending instance keeps the mutex until its process ends, so that this
// start finds the kept port free again.
constexpr auto kInstanceEndWait = std::chrono::seconds(20);
// Without a browser of our own the program ends this long after the last
// stream closed.
constexpr auto kFallbackIdleExit = std::chrono::seconds(30);

std::vector<std::string> own_arguments() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; argv != nullptr && i < count; ++i) args.push_back(wide_to_string(argv[i]));
    if (argv != nullptr) LocalFree(argv);
    return args;
}

std::string current_folder() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(size, L'\0');
    DWORD got = GetCurrentDirectoryW(size, buffer.data());
    buffer.resize(got);
    return wide_to_string(buffer);
}

// <local application data>\Veilmark\webview: the browser profile and the
// kept port (a browser profile and its caches must not roam).
std::filesystem::path webview_folder() {
    std::filesystem::path base;
    PWSTR local = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) base = local;
    if (local != nullptr) CoTaskMemFree(local);
    if (base.empty()) base = exe_dir();
    return base / L"Veilmark" / L"webview";
}

std::optional<std::uint16_t> read_kept_port(const std::filesystem::path& file) {
    auto text = read_file_bytes(file);
    if (!text) return std::nullopt;
    unsigned long value = std::strtoul(text->c_str(), nullptr, 10);
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

void keep_port(const std::filesystem::path& file, std::uint16_t port) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    (void)write_file_unflushed(file, std::to_string(port));
}

// The test mode's announcement, on standard output or into the named file
// (written whole, then renamed into place).
void announce_url(const std::string& url, const std::optional<std::filesystem::path>& file) {
    std::string line = "VEILMARK_URL " + url + "\n";
    if (file) {
        const std::filesystem::path& target = *file;
        std::filesystem::path temporary = target;
        temporary += L".tmp";
        if (write_file_unflushed(temporary, line)) (void)rename_replacing(temporary, target);
        return;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// An elevated start never serves the page: it starts itself again at the
// user's level (once: a start that carries the marker never tries again)
// and ends with 0, or tells the user why it cannot open and ends with 1.
// Nothing here touches the user's folders, reads the environment or starts
// a browser.
int start_again_at_user_level(const LevelArguments& level) {
    if (auto trusted = trust_no_user_redirection(); !trusted)
        log_debug("未能开启重定向信任缓解策略（管理员进程不跟随普通用户创建的链接）: " + trusted.error());
    const Starter starter = level.marked ? Starter::SecondStart : Starter::User;
    const ShellToken shell = level.marked ? ShellToken::Missing : shell_token_state();
    std::string why = "以普通权限重新启动后仍是管理员权限";
    if (decide_level(true, starter, shell) == LevelStep::AtUserLevel) {
        const std::optional<std::wstring> own = own_executable_path();
        why = "本程序的路径无法读取";
        if (own) {
            auto started = start_at_user_level(std::filesystem::path(*own), level.rest);
            if (started) return 0;
            why = user_level_failure_log_text(started.error().failure, started.error().detail);
        }
    } else if (!level.marked) {
        why = user_level_failure_log_text(
            shell == ShellToken::Full ? UserLevelFailure::ShellElevated : UserLevelFailure::ShellMissing, {});
    }
    VEILMARK_LOG_WARN_AT("设置程序以管理员身份运行，为安全起见不提供设置界面，也无法以普通权限重新启动: " + why);
    resolve_language("");
    show_warning_box("Veilmark", settings_elevated_text(current_language()), BoxWait::Wait);
    std::fflush(nullptr);
    return 1;
}

}  // namespace

int run_settings_app() {
    std::vector<std::string> args = own_arguments();
    // The marker of a start at the user's level is no argument of the page's.
    const LevelArguments level =
        split_level_marker(std::span<const std::string>(args).subspan(args.empty() ? 0 : 1));
    if (!args.empty()) {
        args.resize(1);
        args.insert(args.end(), level.rest.begin(), level.rest.end());
    }
    // Decided before anything touches the user's folders.
    if (own_token_full()) return start_again_at_user_level(level);

    // Logging settings from config.json, silently defaults on any failure.
    std::optional<std::string> config_text;
    if (auto text = read_config_text(config_json_path())) config_text = std::move(*text);
    LoggingPlan plan = logging_plan_from(config_text);
    apply_logging_plan(plan, data_dir_path() / "logs", local_today());
    config_text.reset();
    install_crash_handler();

    const LaunchPlan launch = plan_launch(system_launch_sources());

    auto mutex = take_instance_mutex();
    if (!mutex) fatal_crash("运行 Veilmark 配置程序时出错: " + mutex.error());
    if (!mutex->has_value()) {
        const HandOff hand_off{args, current_folder()};
        if (hand_off_to_running_instance(hand_off)) return 0;
        auto freed = wait_for_instance_mutex(kInstanceEndWait, hand_off);
        if (freed.handed_off) return 0;
        if (!freed.mutex) {
            VEILMARK_LOG_WARN_AT("正在运行的设置程序既未接收命令行交接，也未在 20 秒内退出");
            return 0;
        }
        mutex = std::optional<UniqueHandle>(std::move(*freed.mutex));
    }

    auto assets = AssetStore::decode(embedded_assets());
    if (!assets) fatal_crash("运行 Veilmark 配置程序时出错: " + assets.error());
    auto ui = UiThread::create();
    if (!ui) fatal_crash("运行 Veilmark 配置程序时出错: " + ui.error());
    UiThread& ui_thread = **ui;

    RandomSource random = system_random_source();
    EventHub hub(random);
    auto tasks = std::make_shared<WorkerPool>(task_pool_limits());
    auto blocking = std::make_shared<WorkerPool>(blocking_pool_limits());
    Dispatcher dispatcher([tasks](auto job) { tasks->submit(std::move(job)); },
                          [blocking](auto job) { blocking->submit(std::move(job)); });
    // Key capture takes the keys while the settings window is in front: the
    // browser's window once it runs, else (no window of ours) this program's.
    auto key_capture = std::make_shared<CaptureState>();
    std::atomic<std::uint32_t> window_process{0};
    CommandContext context{&hub, args};
    context.key_capture = key_capture;
    context.window_process_id = [&window_process] { return window_process.load(); };
    install_all_commands(dispatcher, context);

    const bool headless = launch.face == PageFace::Headless;
    std::unique_ptr<WindowOps> window_ops;
    BrowserWindowOps* browser_ops = nullptr;

    auto instance_window = InstanceWindow::create([&](const HandOff& hand_off) {
        if (browser_ops != nullptr) browser_ops->bring_forward();
        for (const std::string& event : hand_off_events(hand_off.args)) hub.emit(event, json::Value(nullptr));
    });
    if (!instance_window) fatal_crash("运行 Veilmark 配置程序时出错: " + instance_window.error());

    const std::filesystem::path webview = webview_folder();
    const std::filesystem::path port_file = webview / L"port";
    HttpServer::Options options;
    options.token = random_hex(random, 32);
    options.secret = random_hex(random, 32);
    options.random = random;
    options.assets = &*assets;
    options.hub = &hub;
    options.preferred_port = read_kept_port(port_file);
    options.on_batch = [&](std::vector<PendingCall> calls) {
        ui_thread.post([&, calls = std::move(calls)] {
            for (const PendingCall& call : calls) {
                if (call.item.is_window_op) {
                    // A start arriving from now on waits for this instance's end and runs next.
                    if ((call.item.name == "close" || call.item.name == "destroy") && *instance_window)
                        (*instance_window)->refuse_hand_offs();
                    if (is_focus_loss(call.item.name, call.item.args))
                        stop_capture_on_focus_loss(*key_capture, capture_emit_to(&hub));
                    call.reply.send(run_window_op(*window_ops, call.item.name, call.item.args));
                } else if (!dispatcher.invoke(call.item.name, call.item.args, call.reply)) {
                    call.reply.send(std::unexpected(unknown_command_text(call.item.name)));
                }
            }
        });
    };
    auto server = HttpServer::start(std::move(options));
    if (!server) fatal_crash("运行 Veilmark 配置程序时出错: " + server.error());
    keep_port(port_file, (*server)->port());
    const std::string url = (*server)->launch_url();

    std::optional<BrowserProcess> browser;
    std::unique_ptr<MoveSizeEndHook> move_size_hook;
    bool exit_when_idle = false;
    if (headless) {
        window_ops = std::make_unique<HeadlessWindowOps>([&] { ui_thread.quit(0); });
        announce_url(url, launch.url_file);
    } else if (launch.face == PageFace::Browser) {
        auto launched = launch_browser(*launch.browser, url, webview);
        if (launched) {
            window_process = launched->pid;
            auto ops = std::make_unique<BrowserWindowOps>(launched->pid);
            browser_ops = ops.get();
            move_size_hook = std::make_unique<MoveSizeEndHook>(*ops, launched->pid);
            window_ops = std::move(ops);
            browser = std::move(*launched);
        } else {
            VEILMARK_LOG_WARN_AT("无法启动浏览器窗口: " + launched.error());
        }
    }
    if (!window_ops) {
        window_ops = std::make_unique<HeadlessWindowOps>([&] { ui_thread.quit(0); });
        exit_when_idle = true;
        if (!shell_open_url(url)) VEILMARK_LOG_WARN_AT("无法用系统浏览器打开设置页面");
    }

    auto started = std::chrono::steady_clock::now();
    int exit_code = ui_thread.run(browser ? browser->process.get() : nullptr, [&] {
        // Find, size and centre the window once it shows; its end ends the program.
        if (browser_ops != nullptr && browser_ops->window_gone()) ui_thread.quit(0);
        if (exit_when_idle) {
            auto now = std::chrono::steady_clock::now();
            auto idle = hub.idle_since();
            bool never_connected = hub.live_streams() == 0 && !idle && now - started > std::chrono::minutes(5);
            if ((idle && now - *idle >= kFallbackIdleExit) || never_connected) ui_thread.quit(0);
        }
    });

    key_capture->stop();
    // A second start no longer hands over to this ending instance: it waits
    // for the mutex instead and runs as the first.
    instance_window->reset();
    // The page's last calls (the save on leaving) still arrive and run.
    ui_thread.serve_for(kServeAfterWindow);
    (*server)->stop();
    ui_thread.serve_for(std::chrono::milliseconds(0));
    const auto bodies_end = std::chrono::steady_clock::now() + kBodiesAtEnd;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(bodies_end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    };
    if (!blocking->wait_idle(left()) || !tasks->wait_idle(left()))
        VEILMARK_LOG_WARN_AT("设置程序退出时仍有命令未完成");
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(exit_code));
}

}  // namespace veilmark::config
