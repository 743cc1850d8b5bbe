// Arming the hotkeys and applying the configuration to the triggers, against
// a fake of the system: what is registered, what the keyboard hook carries,
// the fallbacks when the hook cannot be installed, the taken-hotkey notice
// across reloads, and the mouse hook, idle timer, floating button and tray.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "veilmark/core/input/hotkey_actions.hpp"
#include "veilmark/core/input/idle_check.hpp"
#include "veilmark/core/input/trigger_application.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark {
namespace {

using testing::LogCapture;

// One successful registration as the fake saw it; the defaulted equality lets whole vectors of
// them be compared.
struct Registered {
    std::uint32_t id, mods;
    std::uint16_t key;
    friend bool operator==(const Registered&, const Registered&) = default;
};

// Stands in for the system behind TriggerPort: the fields in the first group choose failures, the
// rest record what apply_config and its helpers asked for.
class FakeSystem : public TriggerPort {
public:
    // Configuration of the fake.
    std::set<std::uint32_t> taken_ids;       // RegisterHotKey fails as taken
    std::optional<std::uint32_t> other_error;  // every other registration fails with this
    // The three flags below make the keyboard hook, the mouse hook or the floating button fail
    // when they are false.
    bool keyboard_hook_works = true;
    bool mouse_hook_works = true;
    bool float_creation_works = true;

    // What happened.
    std::vector<Registered> registered;
    std::vector<std::uint32_t> unregistered;
    std::vector<std::vector<std::uint32_t>> published;  // ids of each publication
    std::vector<KeyBinding> last_bindings;
    bool keyboard_hook = false;
    bool mouse_hook = false;
    int mouse_publications = 0;
    std::uint32_t corner_bits = 0;
    MouseSettings mouse;
    std::vector<bool> idle_timer_restarts;
    bool float_button = false;
    int float_creations = 0;
    bool tray = false;
    int tray_composed = 0;
    int tray_dropped = 0;

    // A taken id is checked before other_error, and a failed registration records nothing, so
    // registered lists only the hotkeys currently held.
    std::uint32_t register_hotkey(std::uint32_t id, std::uint32_t mods, std::uint16_t key) override {
        if (taken_ids.contains(id)) return kHotkeyTakenCode;
        if (other_error) return *other_error;
        registered.push_back({id, mods, key});
        return 0;
    }
    // Every requested id is logged even if it was never registered, which lets the disarm test
    // expect all five ids.
    void unregister_hotkey(std::uint32_t id) override {
        unregistered.push_back(id);
        std::erase_if(registered, [id](const Registered& r) { return r.id == id; });
    }
    // Gives a recognisable text per code, so the log test can check that the system text is
    // appended.
    std::string error_message(std::uint32_t code) override { return "system text " + std::to_string(code); }
    // Keeps the ids of every publication in order plus a full copy of the last one; an empty entry
    // means the hook's table was emptied.
    void publish_key_bindings(std::span<const KeyBinding> bindings) override {
        std::vector<std::uint32_t> ids;
        for (const KeyBinding& b : bindings) ids.push_back(b.id);
        published.push_back(ids);
        last_bindings.assign(bindings.begin(), bindings.end());
    }
    // Removing always leaves the hook off and returns false; installing succeeds only when
    // keyboard_hook_works is set.
    bool request_keyboard_hook(bool install) override {
        keyboard_hook = install && keyboard_hook_works;
        return keyboard_hook;
    }
    void publish_corner_bits(std::uint32_t bits) override { corner_bits = bits; }
    void publish_mouse_settings(const MouseSettings& settings) override {
        mouse = settings;
        ++mouse_publications;
    }
    // The same rule as the keyboard hook, so a removal answers false without being a failure.
    bool request_mouse_hook(bool install) override {
        mouse_hook = install && mouse_hook_works;
        return mouse_hook;
    }
    void restart_idle_timer(bool enabled) override { idle_timer_restarts.push_back(enabled); }
    bool float_button_exists() override { return float_button; }
    // Counts every attempt, including failed ones, which the retry test relies on.
    void create_float_button() override {
        ++float_creations;
        float_button = float_creation_works;
    }
    void destroy_float_button() override { float_button = false; }
    bool tray_icon_exists() override { return tray; }
    // Counts recompositions of an existing icon, separate from its creation in create_tray_icon.
    void compose_tray_icon() override { ++tray_composed; }
    void create_tray_icon() override { tray = true; }
    void drop_tray_icon() override {
        tray = false;
        ++tray_dropped;
    }
};

// Starts from the default configuration with every mouse button off and no tray, so each test sees
// only the triggers it turns on.
class Triggers : public ::testing::Test {
protected:
    Triggers() {
        // The notifier goes to apply_config and the receiver stays here, so toasts() can read what
        // was announced.
        auto [notifier, receiver] = make_toast_queue();
        notifier_ = std::move(notifier);
        receiver_.emplace(std::move(receiver));
        config_.setting.mouse = MouseSetting{};  // every button off
        config_.setting.tray_enabled = false;
    }

    // A reload: disarm, then apply anew.
    void reload() {
        unregister_hotkeys(system_);
        state_.hotkeys_registered = false;
        apply_config(config_, state_, system_, notifier_);
    }

    // Takes every queued toast, leaving the queue empty for the next check.
    std::vector<ToastMessage> toasts() {
        std::vector<ToastMessage> all;
        while (auto message = receiver_->try_receive()) all.push_back(*message);
        return all;
    }

    // The log capture is one shared instance, so tests read a count before acting and expect
    // exactly one more afterwards.
    std::size_t logged(std::string_view text) { return LogCapture::instance().count(text); }

    Config config_ = Config::section_default();
    TriggerState state_;
    FakeSystem system_;
    Notifier notifier_;
    std::optional<ToastReceiver> receiver_;
};

// Defaults give id 1 with Ctrl and id 2 with Win; the hook table is published once, empty, the
// keyboard hook stays off and the empty hide-only hotkey is logged once.
TEST_F(Triggers, DefaultHotkeysBecomeSystemHotkeys) {
    const std::size_t empty_before = logged("仅隐藏热键已置空，不注册");
    apply_config(config_, state_, system_, notifier_);
    EXPECT_TRUE(state_.hotkeys_registered);
    EXPECT_EQ(system_.registered, (std::vector<Registered>{{1, hotkey_mod::control, 0x51}, {2, hotkey_mod::win, 0x1B}}));
    EXPECT_EQ(system_.published, (std::vector<std::vector<std::uint32_t>>{{}}));
    EXPECT_FALSE(system_.keyboard_hook);
    EXPECT_EQ(logged("仅隐藏热键已置空，不注册"), empty_before + 1);
    // Applying again while armed leaves the hotkeys alone.
    apply_config(config_, state_, system_, notifier_);
    EXPECT_EQ(system_.registered.size(), 2u);
    EXPECT_EQ(system_.published.size(), 1u);
}

// Ids are 1 hide, 2 close, 3 hide-only, 4 show-only and 5 foreground. The hook flag, the
// modifier-only "Ctrl" and the chord "Ctrl+A+B" all go to the hook table, a blank text adds
// nothing, and only Win+Esc is registered. The intercept flag travels with the first binding.
TEST_F(Triggers, HookFlagsModifierOnlyAndChordsGoToTheKeyboardHook) {
    config_.hotkey.hide_hotkey = "Ctrl+Q";
    config_.hotkey.hide_hook = true;
    config_.hotkey.hide_intercept = true;
    config_.hotkey.close_hotkey = "Win+Esc";
    config_.hotkey.hide_only_hotkey = "Ctrl";
    config_.hotkey.show_only_hotkey = "Ctrl+A+B";
    config_.hotkey.hide_foreground_hotkey = " ";
    const std::size_t carried = logged("隐藏热键已由键盘钩子承载（不传递）: Ctrl+Q");
    const std::size_t passing = logged("仅显示热键已由键盘钩子承载（照常传递）: Ctrl+A+B");
    apply_config(config_, state_, system_, notifier_);
    EXPECT_EQ(system_.registered, (std::vector<Registered>{{2, hotkey_mod::win, 0x1B}}));
    EXPECT_EQ(system_.published.back(), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_TRUE(system_.keyboard_hook);
    EXPECT_TRUE(system_.last_bindings[0].intercept);
    EXPECT_EQ(logged("隐藏热键已由键盘钩子承载（不传递）: Ctrl+Q"), carried + 1);
    EXPECT_EQ(logged("仅显示热键已由键盘钩子承载（照常传递）: Ctrl+A+B"), passing + 1);

    // Disarming removes everything.
    unregister_hotkeys(system_);
    // Disarming asks to unregister all five ids, whether or not they were registered, and empties
    // the hook table.
    EXPECT_EQ(system_.unregistered, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(system_.registered.empty());
    EXPECT_TRUE(system_.published.back().empty());
    EXPECT_FALSE(system_.keyboard_hook);
}

// With the hook unavailable, the hooked Ctrl+Q is registered normally instead, the three-key chord
// cannot be registered and is dropped, and the table is published empty again; each outcome is
// logged once.
TEST_F(Triggers, WithoutTheKeyboardHookSingleKeysFallBackAndChordsAreLost) {
    system_.keyboard_hook_works = false;
    config_.hotkey.hide_hotkey = "Ctrl+Q";
    config_.hotkey.hide_hook = true;
    config_.hotkey.hide_intercept = true;
    config_.hotkey.close_hotkey = "";
    config_.hotkey.show_only_hotkey = "Ctrl+A+B";
    const std::size_t warned = logged("键盘钩子安装失败，「不传递」不生效");
    const std::size_t fallback = logged("隐藏热键已回退为普通注册: Ctrl+Q");
    const std::size_t lost = logged("仅显示热键的组合只有键盘钩子承载得了，钩子装不上，该热键本次不生效: Ctrl+A+B");
    apply_config(config_, state_, system_, notifier_);
    EXPECT_EQ(system_.registered, (std::vector<Registered>{{1, hotkey_mod::control, 0x51}}));
    EXPECT_TRUE(system_.published.back().empty()) << "the table is emptied again";
    EXPECT_EQ(logged("键盘钩子安装失败，「不传递」不生效"), warned + 1);
    EXPECT_EQ(logged("隐藏热键已回退为普通注册: Ctrl+Q"), fallback + 1);
    EXPECT_EQ(logged("仅显示热键的组合只有键盘钩子承载得了，钩子装不上，该热键本次不生效: Ctrl+A+B"), lost + 1);
}

// A fallback registration that is taken is only logged; it raises no toast and is not added to
// reported_taken_hotkeys.
TEST_F(Triggers, FallbackThatIsTakenIsLoggedButNotNotified) {
    system_.keyboard_hook_works = false;
    system_.taken_ids = {1};
    config_.hotkey.hide_hook = true;
    config_.hotkey.close_hotkey = "";
    const std::size_t warned = logged("隐藏热键注册失败，已被其他程序占用，该热键不生效: Ctrl+Q");
    apply_config(config_, state_, system_, notifier_);
    EXPECT_EQ(logged("隐藏热键注册失败，已被其他程序占用，该热键不生效: Ctrl+Q"), warned + 1);
    EXPECT_TRUE(toasts().empty());
    EXPECT_TRUE(state_.reported_taken_hotkeys.empty());
}

// A parse failure is logged with its reason and skips only that hotkey; id 2 is still registered.
TEST_F(Triggers, UnparsableHotkeyIsLoggedAndTheOthersStillWork) {
    config_.hotkey.hide_hotkey = "Ctrl+F25";
    const std::size_t warned = logged("隐藏热键解析失败，该热键不生效: Ctrl+F25 — 无法识别的按键: F25");
    apply_config(config_, state_, system_, notifier_);
    EXPECT_EQ(logged("隐藏热键解析失败，该热键不生效: Ctrl+F25 — 无法识别的按键: F25"), warned + 1);
    EXPECT_EQ(system_.registered, (std::vector<Registered>{{2, hotkey_mod::win, 0x1B}}));
}

// Any failure other than "taken" is logged with the system's text for its code and raises no
// toast.
TEST_F(Triggers, OtherRegistrationErrorsCarryTheSystemText) {
    system_.other_error = 0x80070057;
    config_.hotkey.close_hotkey = "";
    const std::string text = "隐藏热键注册失败，该热键不生效: Ctrl+Q — system text " + std::to_string(0x80070057u);
    const std::size_t warned = logged(text);
    apply_config(config_, state_, system_, notifier_);
    EXPECT_EQ(logged(text), warned + 1);
    EXPECT_TRUE(toasts().empty());
}

// Close (id 2) stays taken through one apply and three reloads, yet only one toast appears.
// Changing its text to Win+F1 gives a second toast; freeing it clears the reported list, so taking
// it again gives a third.
TEST_F(Triggers, TakenHotkeyIsNotifiedOnceUntilItIsFreeAgain) {
    // Fixes the language, so the expected texts are built in the same language as the toast.
    resolve_language("zh-CN");
    system_.taken_ids = {2};
    apply_config(config_, state_, system_, notifier_);
    for (int i = 0; i < 3; ++i) reload();
    const std::vector<ToastMessage> first = toasts();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].title, i18n_text(text_id::hotkey_taken_title));
    EXPECT_EQ(first[0].body, fill_text_args(text_id::hotkey_taken_body,
                                            {{"name", i18n_text(text_id::hotkey_name_close)}, {"hotkey", "Win+Esc"}}));
    EXPECT_EQ(state_.reported_taken_hotkeys, (std::vector<TakenHotkey>{{2, text_id::hotkey_name_close, "Win+Esc"}}));

    // Another text for the same hotkey is news; so is the old one after it was free.
    config_.hotkey.close_hotkey = "Win+F1";
    reload();
    EXPECT_EQ(toasts().size(), 1u);
    system_.taken_ids.clear();
    reload();
    EXPECT_TRUE(state_.reported_taken_hotkeys.empty());
    system_.taken_ids = {2};
    reload();
    EXPECT_EQ(toasts().size(), 1u);
}

// Monitoring off unregisters the hotkeys and removes the mouse hook, while the idle timer is still
// restarted as enabled on both applies. A false answer from the removal produces no failure log.
TEST_F(Triggers, MonitoringOffDisarmsHotkeysAndMouseButKeepsTheRest) {
    config_.setting.mouse.middle = MouseButton{true, 2, ""};
    config_.setting.auto_hide_enabled = true;
    apply_config(config_, state_, system_, notifier_);
    EXPECT_TRUE(system_.mouse_hook);

    system_.mouse_hook_works = false;  // a removal that answers false is no failure
    const std::size_t warned = logged("鼠标钩子安装失败，鼠标按键绑定与四角触发不生效");
    state_.monitoring = false;
    apply_config(config_, state_, system_, notifier_);
    EXPECT_FALSE(state_.hotkeys_registered);
    EXPECT_TRUE(system_.registered.empty());
    EXPECT_FALSE(system_.mouse_hook);
    EXPECT_EQ(system_.idle_timer_restarts, (std::vector<bool>{true, true}));
    EXPECT_EQ(logged("鼠标钩子安装失败，鼠标按键绑定与四角触发不生效"), warned);

    state_.monitoring = true;
    system_.mouse_hook_works = true;
    apply_config(config_, state_, system_, notifier_);
    EXPECT_TRUE(state_.hotkeys_registered);
    EXPECT_TRUE(system_.mouse_hook);
}

// With every button off and no corner, the mouse hook is neither wanted nor given settings. With
// the top-right corner and fast_only off, the bits are top_right alone; side1 with 0 clicks
// becomes 1, and "Ctrl+foo" becomes the control modifier.
TEST_F(Triggers, MouseSettingsArePublishedOnlyWhenTheHookIsWanted) {
    apply_config(config_, state_, system_, notifier_);
    EXPECT_EQ(system_.mouse_publications, 0);
    EXPECT_FALSE(system_.mouse_hook);

    config_.setting.top_right_hide = true;
    config_.setting.corner_fast_only = false;
    config_.setting.mouse.side1 = MouseButton{true, 0, "Ctrl+foo"};
    config_.setting.mouse.multi_click_ms = 500;
    setup_ui_parts(config_, true, system_);
    EXPECT_TRUE(system_.mouse_hook);
    EXPECT_EQ(system_.corner_bits, corner_bit::top_right);
    const MouseButtonSlot& side1 = system_.mouse.slots[static_cast<std::size_t>(MouseSlot::Side1)];
    EXPECT_TRUE(side1.enabled);
    EXPECT_EQ(side1.clicks, 1);
    EXPECT_EQ(side1.mods, hotkey_mod::control);
    EXPECT_EQ(system_.mouse.multi_click_ms, 500u);
}

TEST_F(Triggers, MouseHookThatCannotBeInstalledIsLogged) {
    system_.mouse_hook_works = false;
    config_.setting.bottom_left_hide = true;
    const std::size_t warned = logged("鼠标钩子安装失败，鼠标按键绑定与四角触发不生效");
    setup_ui_parts(config_, true, system_);
    EXPECT_EQ(logged("鼠标钩子安装失败，鼠标按键绑定与四角触发不生效"), warned + 1);
}

// The first creation fails and leaves no button; the next call retries it, and the third sees the
// button and creates nothing, for two attempts in all. Turning the setting off destroys it.
TEST_F(Triggers, FloatingButtonFollowsTheSettingAndRetriesAFailedCreation) {
    config_.setting.show_float_window = true;
    system_.float_creation_works = false;
    setup_ui_parts(config_, true, system_);
    EXPECT_FALSE(system_.float_button);
    system_.float_creation_works = true;
    setup_ui_parts(config_, true, system_);
    setup_ui_parts(config_, true, system_);
    EXPECT_TRUE(system_.float_button);
    EXPECT_EQ(system_.float_creations, 2);
    config_.setting.show_float_window = false;
    setup_ui_parts(config_, true, system_);
    EXPECT_FALSE(system_.float_button);
}

// First enabled call creates the icon without composing it; the next call composes the existing
// one once. Turning the setting off, with false as second argument, drops it once and logs it.
TEST_F(Triggers, TrayIconFollowsTheSetting) {
    setup_ui_parts(config_, true, system_);
    EXPECT_FALSE(system_.tray);
    config_.setting.tray_enabled = true;
    setup_ui_parts(config_, true, system_);
    EXPECT_TRUE(system_.tray);
    EXPECT_EQ(system_.tray_composed, 0);
    setup_ui_parts(config_, true, system_);
    EXPECT_EQ(system_.tray_composed, 1);
    const std::size_t dropped = logged("按配置撤下托盘图标");
    config_.setting.tray_enabled = false;
    setup_ui_parts(config_, false, system_);
    EXPECT_FALSE(system_.tray);
    EXPECT_EQ(system_.tray_dropped, 1);
    EXPECT_EQ(logged("按配置撤下托盘图标"), dropped + 1);
}

// Records each action by name, in the order it was called.
class RecordingActions : public HotkeyActionTarget {
public:
    std::vector<std::string> calls;
    void toggle_hidden() override { calls.push_back("toggle"); }
    void quit(std::string_view reason) override { calls.push_back("quit " + std::string(reason)); }
    void trigger_hide() override { calls.push_back("hide"); }
    void show_all() override { calls.push_back("show"); }
    void hide_foreground() override { calls.push_back("foreground"); }
};

// Seven ids produce these five calls in this order, so two of the ids run nothing.
TEST(HotkeyActions, EachIdRunsItsAction) {
    RecordingActions actions;
    for (std::uint64_t id : {0, 1, 2, 3, 4, 5, 6}) dispatch_hotkey_action(id, actions);
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"toggle", "quit 关闭热键", "hide", "show", "foreground"}));
}

struct IdleCase {
    bool enabled;
    std::uint32_t minutes;
    bool any_record;
    std::uint32_t idle_ms;
    bool hides;
};

// 4 min 58 s is below 5 min and exactly 5 min hides; any recorded input, 0 minutes or a disabled
// setting never hides. 71583 minutes is 4,294,980,000 ms, just above the largest 32-bit idle time,
// so it is never reached. The wrap check: from 0xFFFFFFF0 to 0x1'0000'0005 is 0x10 plus 5, that is
// 0x15 ms.
TEST(IdleCheck, HidesOnceTheIdleTimeIsReached) {
    const IdleCase cases[] = {
        {true, 5, false, 4 * 60000 + 58000, false}, {true, 5, false, 5 * 60000, true},
        {true, 5, true, 10 * 60000, false},         {true, 0, false, 0xFFFFFFFFu, false},
        {false, 5, false, 10 * 60000, false},       {true, 71583, false, 0xFFFFFFFFu, false},
    };
    for (const IdleCase& c : cases) {
        Setting setting;
        setting.auto_hide_enabled = c.enabled;
        setting.auto_hide_time = c.minutes;
        EXPECT_EQ(idle_hide_due(setting, c.any_record, c.idle_ms), c.hides)
            << c.enabled << " " << c.minutes << " " << c.any_record << " " << c.idle_ms;
    }
    // The 32-bit tick wraps between the last input and now.
    EXPECT_EQ(idle_milliseconds(0x1'0000'0005ull, 0xFFFFFFF0u), 0x15u);
}

}  // namespace
}  // namespace veilmark
