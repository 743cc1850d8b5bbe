/*
 * Shows Windows toast notifications through hand-declared WinRT interfaces and connects them to
 * the program's shortcut and presenter abstractions. show_toast builds an XmlDocument from
 * toast_xml, wraps it in a ToastNotification and shows it through a notifier created for
 * kAppUserModelId. aumid_claimed uses the same notifier creation to probe that id.
 * WindowsToastPresenter initializes COM and sets the process app id when it is constructed. Its
 * prepare sets up a Start-menu shortcut through WindowsShortcutShell, and show logs failures
 * instead of returning them. The factory functions hand these objects out as unique_ptr to their
 * base interfaces.
 */
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <thread>

#include "veilmark/core/platform/com_ref.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/toast/shell_link.hpp"
#include "veilmark/core/toast/toast_xml.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/toast/windows_toasts.hpp"
#include "veilmark/core/platform/winrt_runtime.hpp"
#include "winrt_toast_abi.hpp"

namespace veilmark {

namespace fs = std::filesystem;
using namespace winrt_abi;

namespace {

// Turns a failing HRESULT into the error side of std::expected, carrying its text, so each step
// can return on the first failure.
std::unexpected<std::string> failure(HRESULT hr) { return std::unexpected(hresult_text(hr)); }

// Gets the ToastNotificationManager statics from the runtime and asks them for a notifier bound to
// kAppUserModelId. It returns the first failing HRESULT and leaves notifier unset in that case.
HRESULT create_notifier(ComRef<IToastNotifier>& notifier) {
    const WinRtRuntime& runtime = WinRtRuntime::get();
    ComRef<IToastNotificationManagerStatics> manager;
    HRESULT hr = runtime.activation_factory(kToastNotificationManagerClass, IID_IToastNotificationManagerStatics,
                                            manager.put_void());
    if (FAILED(hr)) return hr;
    // Building the HString can fail, so its status is checked before the handle reaches WinRT.
    HString id(string_to_wide(kAppUserModelId));
    if (FAILED(id.status())) return id.status();
    return manager->CreateToastNotifierWithId(id.get(), notifier.put());
}

// Each method forwards to the shortcut helpers with kAppUserModelId fixed, so set_up_shortcut can
// drive the real shell without knowing the id.
class WindowsShortcutShell final : public ShortcutShell {
public:
    explicit WindowsShortcutShell(std::chrono::milliseconds settle_wait) : settle_wait_(settle_wait) {}

    bool exists(const fs::path& link) override { return path_exists(link); }
    bool carries_app_id(const fs::path& link) override { return read_shortcut_aumid(link, kAppUserModelId); }
    // Returns nullopt when the shortcut cannot be read, and otherwise its stored target.
    std::optional<fs::path> target_of(const fs::path& link) override {
        auto details = read_shortcut(link);
        if (!details) return std::nullopt;
        return details->target;
    }
    std::expected<void, std::string> add_app_id(const fs::path& link) override {
        return write_shortcut_aumid(link, kAppUserModelId);
    }
    std::expected<void, std::string> create(const fs::path& link, const fs::path& target,
                                            const std::optional<fs::path>& working_folder) override {
        return create_shortcut_file(link, target, working_folder, kAppUserModelId);
    }
    // Asks the notification platform rather than the shortcut file.
    bool app_id_claimed() override { return aumid_claimed(); }
    // Blocks the calling thread for settle_wait_, the wait given in WindowsToastSettings.
    void settle() override { std::this_thread::sleep_for(settle_wait_); }

private:
    std::chrono::milliseconds settle_wait_;
};

class WindowsToastPresenter final : public ToastPresenter {
public:
    // Initializes COM as a single-threaded apartment on the constructing thread. S_FALSE, meaning
    // already initialized, also counts and must be balanced. The explicit app id set here matches
    // the id that create_notifier asks for.
    explicit WindowsToastPresenter(WindowsToastSettings settings) : settings_(std::move(settings)) {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        com_initialized_ = SUCCEEDED(hr);  // S_FALSE included
        SetCurrentProcessExplicitAppUserModelID(string_to_wide(kAppUserModelId).c_str());
    }
    // Only undoes a successful CoInitializeEx; under COM rules that balance holds only when the
    // presenter is destroyed on the thread that built it.
    ~WindowsToastPresenter() override {
        if (com_initialized_) CoUninitialize();
    }
    // With copying deleted, two objects cannot both call CoUninitialize for one initialization.
    WindowsToastPresenter(const WindowsToastPresenter&) = delete;
    WindowsToastPresenter& operator=(const WindowsToastPresenter&) = delete;

    // Settings may override the folders and the executable; otherwise the Start-menu program
    // folders and the running executable are used, and a failed executable lookup passes on as
    // nullopt. Any outcome but Failed counts as ready.
    bool prepare() override {
        const ShortcutFolders folders = settings_.folders ? *settings_.folders : start_menu_program_folders();
        const std::optional<fs::path> executable =
            settings_.executable ? settings_.executable : current_executable_path();
        WindowsShortcutShell shell(settings_.settle_wait);
        return set_up_shortcut(shell, folders, executable) != ShortcutSetup::Failed;
    }

    // A failure reaches only the warning log; the caller is not told.
    void show(const ToastMessage& message) override {
        if (auto shown = show_toast(message.title, message.body); !shown) {
            VEILMARK_LOG_WARN_AT("弹出通知失败: " + shown.error());
        }
    }

private:
    WindowsToastSettings settings_;
    bool com_initialized_ = false;
};

}  // namespace

// The order is fixed: create the document, load the XML through IXmlDocumentIO, then query
// IXmlDocument from that same loaded object for the factory, and finally show it through a fresh
// notifier.
std::expected<void, std::string> show_toast(std::string_view title, std::string_view body) {
    const WinRtRuntime& runtime = WinRtRuntime::get();

    ComRef<IInspectable> document;
    HRESULT hr = runtime.activate_instance(kXmlDocumentClass, document.put());
    if (FAILED(hr)) return failure(hr);
    ComRef<IXmlDocumentIO> loader;
    if (FAILED(hr = document.query(IID_IXmlDocumentIO, loader))) return failure(hr);
    HString xml(string_to_wide(toast_xml(title, body)));
    if (FAILED(hr = xml.status())) return failure(hr);
    if (FAILED(hr = loader->LoadXml(xml.get()))) return failure(hr);
    ComRef<IXmlDocument> content;
    if (FAILED(hr = document.query(IID_IXmlDocument, content))) return failure(hr);

    ComRef<IToastNotificationFactory> factory;
    hr = runtime.activation_factory(kToastNotificationClass, IID_IToastNotificationFactory, factory.put_void());
    if (FAILED(hr)) return failure(hr);
    ComRef<IToastNotification> toast;
    if (FAILED(hr = factory->CreateToastNotification(content.get(), toast.put()))) return failure(hr);

    ComRef<IToastNotifier> notifier;
    if (FAILED(hr = create_notifier(notifier))) return failure(hr);
    if (FAILED(hr = notifier->Show(toast.get()))) return failure(hr);
    return {};
}

// Returns false when no notifier can be made or get_Setting fails. The setting value itself is not
// examined, so a notifier that reports a Disabled value still gives true.
bool aumid_claimed() {
    ComRef<IToastNotifier> notifier;
    if (FAILED(create_notifier(notifier))) return false;
    NotificationSetting setting = NotificationSetting::Enabled;
    return SUCCEEDED(notifier->get_Setting(&setting));
}

std::unique_ptr<ShortcutShell> make_windows_shortcut_shell(std::chrono::milliseconds settle_wait) {
    return std::make_unique<WindowsShortcutShell>(settle_wait);
}

std::unique_ptr<ToastPresenter> make_windows_toast_presenter(WindowsToastSettings settings) {
    return std::make_unique<WindowsToastPresenter>(std::move(settings));
}

// Default settings: no folder, executable or other override is set.
std::unique_ptr<ToastPresenter> make_system_toast_presenter() {
    return make_windows_toast_presenter(WindowsToastSettings{});
}

}  // namespace veilmark
