// The soak's step vocabulary: one printable token per step, the random
// list of a sequence, and the parse of a list given back for a replay.
//
//   hide | show | toggle                 the pipe commands
//   hotkey:toggle | hotkey:hide | hotkey:show
//                                        WM_HOTKEY posted to the agent window
//   release:<role>:<n>                   release_windows of n windows of a helper
//   adopt:<role>:<n>                     adopt_windows of n of its visible windows
//   reload:<setting>=<value>             config.json changed, then reload_config;
//                                        freeze=on|off, minimize=on|off,
//                                        efficiency=on|off, scope=self|tree|image
//   extra:<role>                         the helper opens (or closes) one more window
//   hang                                 the hung helper stops responding for 8 s
//   kill-in-hide[:scope=<scope>]         core killed while the slow helper's windows
//                                        are going, started again (with the power
//                                        scope changed in between)
//   session-end-in-restore:<show|release>:<end|cancel>
//                                        the end of the session asked while the slow
//                                        helper's windows are coming back, then
//                                        ended (core exits, started again) or cancelled
//   quit-helper:<role> | kill-helper:<role>
//                                        the helper told to end, or killed (its
//                                        windows and its freezing checked first)
//   self-hide:<role>                     a late show of the helper's windows, then
//                                        1-3 of them hidden by their program itself,
//                                        which the end of the session (asked, then
//                                        cancelled) must not wait for and core must
//                                        not show back through a hide and a show
//   outside-suspend:<role>               the helper suspended by another tool while
//                                        core hides, shows, toggles (and is killed
//                                        and started again); core must never resume it
//   pause:<ms>
//
// Roles: fast, tree (with a windowless child), slow, hung, plain.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::soak {

enum class StepKind {
    Hide,
    Show,
    Toggle,
    HotkeyToggle,
    HotkeyHide,
    HotkeyShow,
    Release,
    Adopt,
    Reload,
    Extra,
    Hang,
    KillInHide,
    SessionEndInRestore,
    QuitHelper,
    KillHelper,
    SelfHide,
    OutsideSuspend,
    Pause,
};

struct Step {
    StepKind kind = StepKind::Pause;
    std::string role;         // release, adopt, extra, quit-helper, kill-helper, self-hide, outside-suspend
    int count = 0;            // release, adopt: windows; pause: milliseconds
    std::string setting;      // reload: freeze, minimize, efficiency, scope; kill-in-hide: scope or empty
    std::string value;        // reload: on, off or a scope; kill-in-hide: the scope
    bool by_release = false;  // session-end-in-restore: release_windows instead of show
    bool cancel = false;      // session-end-in-restore: WM_ENDSESSION FALSE
};

std::string to_token(const Step& step);
std::string join_steps(const std::vector<Step>& steps);
// The steps of a list written as join_steps writes it (blank-separated);
// none, with the reason in `error`, for a token outside the vocabulary.
std::optional<std::vector<Step>> parse_steps(std::string_view text, std::string& error);

// `count` random steps for a sequence whose helpers have these roles.
std::vector<Step> random_steps(std::mt19937_64& random, int count, const std::vector<std::string>& roles);

}  // namespace veilmark::soak
