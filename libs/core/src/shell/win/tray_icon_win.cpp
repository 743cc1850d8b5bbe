/*
 * Shows the program's icon in the notification area on Windows, adds a badge for the current
 * state, and turns its mouse messages into actions and menus. TrayIcon builds one NOTIFYICONDATAW
 * from its window, shown icon and tooltip, and sends it through a TrayShell, so the shell call can
 * be swapped out. presence_ tracks whether the icon is wanted and whether it is added. The first
 * add, the taskbar-recreated path and the retry timer all go through presence_ with the same
 * NIM_ADD call. TrayBadgeCache reads the program icon's pixels once and draws each slot's badged
 * icon the first time it is needed.
 */
#include "veilmark/core/shell/tray_icon.hpp"

#include <cwchar>
#include <vector>

#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/shell/shell_menus.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark {
namespace {

class SystemTrayShell final : public TrayShell {
public:
    bool notify(DWORD message, const NOTIFYICONDATAW& data) override {
        // Shell_NotifyIconW takes a non-const pointer, so a local copy is passed.
        NOTIFYICONDATAW copy = data;
        return Shell_NotifyIconW(message, &copy) != FALSE;
    }
};

// The menu of the entries at the cursor, with the agent window in front so
// that the menu closes when the user clicks elsewhere.
void track_menu(HWND window, const std::vector<MenuEntry>& entries, UINT flags) {
    HMENU menu = CreatePopupMenu();
    if (menu) {
        for (const MenuEntry& entry : entries) {
            if (entry.separator) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            const std::wstring text = string_to_wide(i18n_text(entry.text));
            // Checked entries get a tick mark, and the entry id is what TrackPopupMenu reports to
            // the window as the chosen command.
            AppendMenuW(menu, MF_STRING | (entry.checked ? MF_CHECKED : 0), entry.id, text.c_str());
        }
        POINT cursor{};
        GetCursorPos(&cursor);
        SetForegroundWindow(window);
        TrackPopupMenu(menu, flags, cursor.x, cursor.y, 0, window, nullptr);
        DestroyMenu(menu);
    }
    // A pipe request that arrived while the menu was open met a busy agent.
    PostMessageW(window, WM_AGENT_IPC_REQUEST, 0, 0);
}

}  // namespace

TrayShell& system_tray_shell() {
    // A single function-local instance is built on the first call and shared by every caller.
    static SystemTrayShell shell;
    return shell;
}

void TrayBadgeCache::read_base_once() {
    // The read happens at most once. A failed read still counts, which leaves base_ empty and
    // makes every badge request return null.
    if (base_read_) return;
    const UniqueIcon icon = load_program_icon();
    set_base_once(read_icon_pixels(icon.get()));
}

void TrayBadgeCache::set_base_once(std::optional<RgbaImage> base) {
    // Whichever call comes first wins, and later calls are ignored even if they carry pixels.
    if (base_read_) return;
    base_read_ = true;
    base_ = std::move(base);
}

// A slot past the end of icons_ yields nullptr, and so does a missing base image. Otherwise each
// badge is drawn once and kept, so later calls return the cached handle.
HICON TrayBadgeCache::icon_for(std::uint8_t slot) {
    if (slot >= icons_.size()) return nullptr;
    if (icons_[slot]) return icons_[slot].get();
    if (!base_) return nullptr;
    icons_[slot] = icon_from_pixels(draw_badge(*base_, slot));
    return icons_[slot].get();
}

TrayLook tray_look(const Config& config, bool any_hidden, bool monitoring, bool elevated) {
    TrayLook look;
    look.badges = config.setting.tray_badges;
    look.flags = BadgeFlags{.any_hidden = any_hidden,
                            .auto_hide_enabled = config.setting.auto_hide_enabled,
                            .hide_current = config.setting.hide_current,
                            .freeze_after_hide = config.setting.freeze_after_hide,
                            .elevated = elevated,
                            .monitoring = monitoring};
    look.show_tooltip = config.setting.tray_show_tooltip;
    return look;
}

TrayIcon::TrayIcon(HWND window, UniqueIcon program_icon, TrayShell& shell)
    : window_(window),
      program_icon_(std::move(program_icon)),
      shown_(program_icon_.get()),
      tooltip_(kTrayTooltip),
      shell_(shell) {
    // The icon starts out wanted but not added, and create makes the first add.
    presence_.set_wanted(true);
}

std::unique_ptr<TrayIcon> TrayIcon::create(HWND window, TrayBadgeCache& cache, const TrayLook& look,
                                           TrayShell& shell) {
    std::unique_ptr<TrayIcon> tray(new TrayIcon(window, load_program_icon(), shell));
    // A failed first add is not an error: a retry timer is started instead.
    if (!tray->add()) {
        log_debug("托盘图标初始挂载失败（任务栏可能尚未就绪），将在任务栏就绪后自动补挂");
        SetTimer(window, TIMER_TRAY_RETRY, kTrayRetryPeriodMs, nullptr);
    }
    // compose runs after the add attempt, so a badge chosen here only reaches the shell as
    // NIM_MODIFY if the add succeeded.
    cache.read_base_once();
    tray->compose(cache, look);
    return tray;
}

TrayIcon::~TrayIcon() { remove(); }

NOTIFYICONDATAW TrayIcon::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_AGENT_TRAY;
    data.hIcon = shown_;
    const std::wstring tip = string_to_wide(tooltip_);
    // szTip holds 128 wide characters, so at most 127 are copied to leave room for the terminator.
    const std::size_t units = std::min<std::size_t>(tip.size(), 127);
    std::wmemcpy(data.szTip, tip.data(), units);
    data.szTip[units] = L'\0';
    return data;
}

bool TrayIcon::add() {
    return presence_.add([this] { return shell_.notify(NIM_ADD, icon_data()); });
}

void TrayIcon::update() {
    if (presence_.added()) shell_.notify(NIM_MODIFY, icon_data());
}

void TrayIcon::remove() {
    // The icon is marked unwanted even if it was never added, and NIM_DELETE is only sent when it
    // was.
    presence_.set_wanted(false);
    if (presence_.added()) {
        shell_.notify(NIM_DELETE, icon_data());
        presence_.mark_removed();
    }
}

void TrayIcon::compose(TrayBadgeCache& cache, const TrayLook& look) {
    // The badge replaces the program icon only when a slot is active and the cache can produce its
    // icon. Otherwise the plain icon is shown.
    HICON chosen = program_icon_.get();
    if (const std::optional<std::uint8_t> slot = active_badge_slot(look.badges, look.flags))
        if (HICON badge = cache.icon_for(*slot)) chosen = badge;
    // Each change sends its own NIM_MODIFY, so changing both the icon and the tooltip sends two,
    // and an unchanged look sends none.
    if (chosen != shown_) {
        shown_ = chosen;
        update();
    }
    // With tooltips turned off the tip becomes empty while the icon stays.
    const std::string_view tooltip = look.show_tooltip ? kTrayTooltip : std::string_view();
    if (tooltip != tooltip_) {
        tooltip_ = tooltip;
        update();
    }
}

bool TrayIcon::on_taskbar_created() {
    return presence_.on_taskbar_created([this] { return shell_.notify(NIM_ADD, icon_data()); });
}

TrayRetryStep TrayIcon::retry_tick() {
    return presence_.retry_tick([this] { return shell_.notify(NIM_ADD, icon_data()); });
}

void drop_tray_icon(std::unique_ptr<TrayIcon>& tray) {
    if (tray) tray->remove();
    tray.reset();
}

void refresh_tray(TrayIcon* tray, bool hide_icon_after_hide, TrayBadgeCache& cache, const TrayLook& look) {
    if (!tray) return;
    // With hide_icon_after_hide on, the icon leaves the tray while anything is hidden and returns
    // once nothing is. With it off, an icon left unwanted earlier is brought back.
    if (hide_icon_after_hide && look.flags.any_hidden) {
        tray->remove();
    } else if (hide_icon_after_hide || !tray->presence().wanted()) {
        // No longer held out: also when the setting was turned off while
        // something was hidden.
        tray->set_wanted();
        tray->add();
    }
    tray->compose(cache, look);
}

UINT taskbar_created_message() {
    // The message is registered once. The shell broadcasts it when it recreates the taskbar, which
    // is the cue to add tray icons again.
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

void on_taskbar_created(TrayIcon* tray) {
    if (tray && tray->on_taskbar_created()) log_debug("任务栏已就绪，托盘图标已重新挂载");
}

void on_tray_retry_timer(HWND window, TrayIcon* tray) {
    // Without a tray there is nothing to retry, and every step except KeepTrying kills the timer.
    const TrayRetryStep step = tray ? tray->retry_tick() : TrayRetryStep::Stop;
    switch (step) {
        case TrayRetryStep::Stop:
            KillTimer(window, TIMER_TRAY_RETRY);
            break;
        case TrayRetryStep::Added:
            log_debug("托盘图标重试挂载成功");
            KillTimer(window, TIMER_TRAY_RETRY);
            break;
        case TrayRetryStep::GaveUp:
            log_warn("托盘图标多次挂载失败，停止定时重试（任务栏就绪后仍会自动补挂）");
            KillTimer(window, TIMER_TRAY_RETRY);
            break;
        case TrayRetryStep::KeepTrying:
            break;
    }
}

void on_tray_callback(HWND window, TrayClickState& state, std::uint32_t mouse_message, const TrayClicks& clicks,
                      const std::function<void(std::string_view action)>& run) {
    const TrayClickStep step = on_tray_mouse_message(state, mouse_message, clicks);
    if (step.kill_click_timer) KillTimer(window, TIMER_TRAY_CLICK);
    // The click timer lasts the system double-click time, while the click state machine decides
    // when to start or stop it.
    if (step.start_click_timer) SetTimer(window, TIMER_TRAY_CLICK, GetDoubleClickTime(), nullptr);
    if (step.run && run) run(*step.run);
}

void on_tray_click_timer(HWND window, TrayClickState& state, const TrayClicks& clicks,
                         const std::function<void(std::string_view action)>& run) {
    const std::optional<std::string> action = on_tray_click_timer(state, clicks);
    // The timer is killed on every tick, whether or not an action came out, so each start fires at
    // most once.
    KillTimer(window, TIMER_TRAY_CLICK);
    if (action && run) run(*action);
}

void cancel_tray_click(HWND window, TrayClickState& state) {
    cancel_tray_click(state);
    KillTimer(window, TIMER_TRAY_CLICK);
}

void show_tray_menu(HWND window, bool any_hidden, bool auto_hide_enabled, bool autostart_registered) {
    // TPM_BOTTOMALIGN puts the bottom of the menu at the cursor, so the menu opens upward.
    track_menu(window, tray_menu_entries(any_hidden, auto_hide_enabled, autostart_registered), TPM_BOTTOMALIGN);
}

// TPM_RIGHTBUTTON lets the menu items be picked with the right mouse button as well.
void show_float_menu(HWND window) { track_menu(window, float_menu_entries(), TPM_RIGHTBUTTON); }

}  // namespace veilmark
