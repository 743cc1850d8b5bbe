/*
 * Registers the hotkeys set in a Hotkey config, one table row per action, and removes them again.
 * Each row's text is parsed. Single-key combos without the hook flag go straight to
 * port.register_hotkey. Hook rows and multi-key combos are gathered as bindings for the keyboard
 * hook. If the hook cannot be installed, the single-key bindings fall back to ordinary
 * registration and the combos are dropped. A hotkey refused with kHotkeyTakenCode is notified only
 * on the first call that finds it taken, because the caller's reported list keeps the previous
 * call's set.
 */
#include "veilmark/core/input/hotkey_registration.hpp"

#include <algorithm>
#include <array>
#include <expected>

#include "veilmark/common/config_words.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark {
namespace {

// Each row ties an action (its numeric value is the registration id) to a log label and a
// display-name text id. It also holds pointers to the Hotkey members that carry its text, its hook
// flag and its intercept flag.
const std::array<HotkeyRow, 5> kRows{{
    {HotkeyAction::Hide, "隐藏", text_id::hotkey_name_hide, &Hotkey::hide_hotkey, &Hotkey::hide_hook,
     &Hotkey::hide_intercept},
    {HotkeyAction::Close, "关闭", text_id::hotkey_name_close, &Hotkey::close_hotkey, &Hotkey::close_hook,
     &Hotkey::close_intercept},
    {HotkeyAction::HideOnly, "仅隐藏", text_id::hotkey_name_hide_only, &Hotkey::hide_only_hotkey,
     &Hotkey::hide_only_hook, &Hotkey::hide_only_intercept},
    {HotkeyAction::ShowOnly, "仅显示", text_id::hotkey_name_show_only, &Hotkey::show_only_hotkey,
     &Hotkey::show_only_hook, &Hotkey::show_only_intercept},
    {HotkeyAction::HideForeground, "隐藏前台窗口", text_id::hotkey_name_hide_foreground,
     &Hotkey::hide_foreground_hotkey, &Hotkey::hide_foreground_hook, &Hotkey::hide_foreground_intercept},
}};

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
}

// The bindings are published before the hook is requested. When the hook comes up, every binding,
// combos included, is carried by it and only logged.
void arm_hook_bindings(const std::vector<KeyBinding>& bindings, HotkeyPort& port) {
    port.publish_key_bindings(bindings);
    if (port.request_keyboard_hook(true)) {
        for (const KeyBinding& binding : bindings) {
            log_debug(cat({binding.label, "热键已由键盘钩子承载（", binding.intercept ? "不传递" : "照常传递", "）: ",
                           binding.text}));
        }
        return;
    }
    // Without the hook the published table is cleared again, so the intercept flag has no effect.
    // Each binding is then retried on its own.
    port.publish_key_bindings({});
    VEILMARK_LOG_WARN_AT("键盘钩子安装失败，「不传递」不生效");
    for (const KeyBinding& binding : bindings) {
        // Only a single key can be registered the ordinary way, so combos are skipped with a
        // warning.
        if (binding.combo.keys.size() != 1) {
            VEILMARK_LOG_WARN_AT(cat({binding.label, "热键的组合只有键盘钩子承载得了，钩子装不上，该热键本次不生效: ",
                                      binding.text}));
            continue;
        }
        const std::uint32_t code = port.register_hotkey(binding.id, binding.combo.mods, binding.combo.keys.front());
        // Zero means the registration succeeded. Any other value is an error code, turned into a
        // warning by hotkey_error_text.
        if (code == 0) {
            log_debug(cat({binding.label, "热键已回退为普通注册: ", binding.text}));
        } else {
            VEILMARK_LOG_WARN_AT(hotkey_error_text(binding.label, binding.text, code, port.error_message(code)));
        }
    }
}

}  // namespace

std::span<const HotkeyRow> hotkey_rows() { return kRows; }

std::string hotkey_error_text(std::string_view label, std::string_view text, std::uint32_t code,
                              std::string_view error_message) {
    // A taken hotkey gets its own message without the system error text. Other codes add
    // error_message after the hotkey text.
    if (code == kHotkeyTakenCode) return cat({label, "热键注册失败，已被其他程序占用，该热键不生效: ", text});
    return cat({label, "热键注册失败，该热键不生效: ", text, " — ", error_message});
}

void register_hotkey_rows(const Hotkey& hotkey, std::vector<TakenHotkey>& reported, HotkeyPort& port,
                          const Notifier& notifier) {
    std::vector<KeyBinding> bindings;
    std::vector<TakenHotkey> taken;
    for (const HotkeyRow& row : kRows) {
        // The row's member pointer picks this action's text out of the config.
        const std::string& text = hotkey.*row.text;
        const auto id = static_cast<std::uint32_t>(row.action);
        // Text that is empty or whitespace only counts as cleared: the row is logged and nothing
        // is registered.
        if (trim_white_space(text).empty()) {
            log_debug(cat({row.label, "热键已置空，不注册"}));
            continue;
        }
        auto combo = parse_hotkey(text);
        if (!combo) {
            VEILMARK_LOG_WARN_AT(cat({row.label, "热键解析失败，该热键不生效: ", text, " — ", combo.error().text()}));
            continue;
        }
        // A row asking for the hook, or any combo of other than one key, is left to the keyboard
        // hook.
        if (hotkey.*row.hook || combo->keys.size() != 1) {
            bindings.push_back(KeyBinding{text, std::move(*combo), row.label, id, hotkey.*row.intercept});
            continue;
        }
        const std::uint32_t code = port.register_hotkey(id, combo->mods, combo->keys.front());
        if (code == 0) {
            log_debug(cat({row.label, "热键已注册: ", text}));
            continue;
        }
        VEILMARK_LOG_WARN_AT(hotkey_error_text(row.label, text, code, port.error_message(code)));
        // Only the taken code is collected for notification. Other failures are only logged.
        if (code == kHotkeyTakenCode) taken.push_back(TakenHotkey{id, row.name_text, text});
    }

    // Only entries absent from the previous call's list are notified, and then reported is
    // replaced by the current set. Example: previous {Hide}, now {Hide, Close} notifies Close
    // alone. A hotkey that is freed and later taken again is notified again.
    std::vector<TakenHotkey> fresh;
    for (const TakenHotkey& entry : taken) {
        if (std::find(reported.begin(), reported.end(), entry) == reported.end()) fresh.push_back(entry);
    }
    reported = taken;
    for (const TakenHotkey& entry : fresh) {
        notify_with_args(notifier, text_id::hotkey_taken_title, text_id::hotkey_taken_body,
                         {"name", i18n_text(entry.name_text)}, {"hotkey", entry.text});
    }

    // With no hook bindings the table is cleared and the hook is released.
    if (!bindings.empty()) {
        arm_hook_bindings(bindings, port);
    } else {
        port.publish_key_bindings({});
        port.request_keyboard_hook(false);
    }
}

// Every row's id is unregistered whether or not it was registered, then the bindings are cleared
// and the hook released.
void unregister_hotkeys(HotkeyPort& port) {
    for (const HotkeyRow& row : kRows) port.unregister_hotkey(static_cast<std::uint32_t>(row.action));
    port.publish_key_bindings({});
    port.request_keyboard_hook(false);
}

}  // namespace veilmark
