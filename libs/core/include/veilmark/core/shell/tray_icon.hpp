// The icon in the notification area: adding, modifying and removing it, its
// badge and tooltip, and the agent window's handlers for the icon's
// callbacks, the taskbar's restart and the retry timer. Windows only; all of
// it runs on the agent's thread.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/config.hpp"
#include "veilmark/core/shell/icons.hpp"
#include "veilmark/core/shell/tray_badges.hpp"
#include "veilmark/core/shell/tray_clicks.hpp"
#include "veilmark/core/shell/tray_presence.hpp"

namespace veilmark {

class AutostartSystem;

// The shell call behind every change of the icon.
class TrayShell {
public:
    virtual ~TrayShell() = default;
    // Shell_NotifyIconW; true when the shell accepted the call.
    virtual bool notify(DWORD message, const NOTIFYICONDATAW& data) = 0;
};

// Shell_NotifyIconW itself.
TrayShell& system_tray_shell();

// The badge base (the program icon's pixels, read once per run) and the
// badge icons made from it, one per colour, kept for the rest of the run.
class TrayBadgeCache {
public:
    bool base_read() const { return base_read_; }
    // Reads the base from a freshly loaded program icon, the first time only.
    void read_base_once();
    // Uses the given pixels as the base (none: no base), the first time only.
    void set_base_once(std::optional<RgbaImage> base);
    // The badge icon of the slot, made on first use; null when there is no
    // base or the icon cannot be made.
    HICON icon_for(std::uint8_t slot);

private:
    bool base_read_ = false;
    std::optional<RgbaImage> base_;
    std::array<UniqueIcon, kBadgeSlotCount> icons_;
};

// What the icon shows, from the configuration and the agent's state.
struct TrayLook {
    TrayBadges badges;
    BadgeFlags flags;
    bool show_tooltip = true;
};

TrayLook tray_look(const Config& config, bool any_hidden, bool monitoring, bool elevated);

inline constexpr UINT kTrayIconId = 1;
inline constexpr std::string_view kTrayTooltip = "Veilmark";

class TrayIcon {
public:
    // create_tray_icon: loads the program icon and adds it; when the shell
    // refuses, logs and starts the retry timer on the window. Then reads the
    // badge base once per run and shows the badge the look asks for.
    static std::unique_ptr<TrayIcon> create(HWND window, TrayBadgeCache& cache, const TrayLook& look,
                                            TrayShell& shell = system_tray_shell());
    // Takes the icon out of the notification area.
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    bool add();
    void update();
    void remove();
    void set_wanted() { presence_.set_wanted(true); }

    // Picks the badge and tooltip; the shell hears of it only when either
    // really changed.
    void compose(TrayBadgeCache& cache, const TrayLook& look);

    // The taskbar (re)started; true when the icon was added again.
    bool on_taskbar_created();
    TrayRetryStep retry_tick();

    const TrayPresence& presence() const { return presence_; }
    HICON shown_icon() const { return shown_; }
    HICON program_icon() const { return program_icon_.get(); }
    const std::string& tooltip() const { return tooltip_; }
    NOTIFYICONDATAW icon_data() const;

private:
    TrayIcon(HWND window, UniqueIcon program_icon, TrayShell& shell);

    HWND window_;
    UniqueIcon program_icon_;
    HICON shown_;
    std::string tooltip_;
    TrayPresence presence_;
    TrayShell& shell_;
};

// Removes the icon and releases the record.
void drop_tray_icon(std::unique_ptr<TrayIcon>& tray);

// After a hide or show: with hide_icon_after_hide the icon leaves the
// notification area while something is hidden and comes back afterwards;
// then the badge and tooltip follow the look.
void refresh_tray(TrayIcon* tray, bool hide_icon_after_hide, TrayBadgeCache& cache, const TrayLook& look);

// RegisterWindowMessageW("TaskbarCreated"), registered once per process.
UINT taskbar_created_message();

// The agent window's handlers.
// TaskbarCreated: clears the added mark and adds the icon again when wanted.
void on_taskbar_created(TrayIcon* tray);
// TIMER_TRAY_RETRY: one more attempt, or the end of the timer.
void on_tray_retry_timer(HWND window, TrayIcon* tray);
// WM_AGENT_TRAY: runs an action through `run` now or starts the single-click timer.
void on_tray_callback(HWND window, TrayClickState& state, std::uint32_t mouse_message, const TrayClicks& clicks,
                      const std::function<void(std::string_view action)>& run);
// TIMER_TRAY_CLICK: the left action when a single click was pending.
void on_tray_click_timer(HWND window, TrayClickState& state, const TrayClicks& clicks,
                         const std::function<void(std::string_view action)>& run);
// Cancels a pending single click and its timer.
void cancel_tray_click(HWND window, TrayClickState& state);

// The tray's popup menu at the cursor (the choice arrives as WM_COMMAND);
// afterwards WM_AGENT_IPC_REQUEST is posted so that no pipe request that
// arrived meanwhile is lost. `autostart_registered` is the autostart item's
// check mark, read beforehand (the task scheduler may take long to answer).
void show_tray_menu(HWND window, bool any_hidden, bool auto_hide_enabled, bool autostart_registered);
// The floating button's menu, with the same post afterwards.
void show_float_menu(HWND window);

}  // namespace veilmark
