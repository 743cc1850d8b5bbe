// The short steps: pipe commands, hotkeys, releases and adoptions of a few
// windows, reloads, and what the helpers do by themselves.
#include <algorithm>

#include "soak_sequence.hpp"

namespace veilmark::soak {

namespace {

// The handle's value as a decimal integer, the form the pipe's hwnds arrays carry.
std::string handle_text(HWND window) {
    return std::to_string(static_cast<long long>(reinterpret_cast<std::intptr_t>(window)));
}

// Comma-separated with no trailing comma; an empty list gives "hwnds":[].
std::string handle_list(const std::vector<HWND>& windows) {
    std::string list;
    for (HWND window : windows) list += (list.empty() ? "" : ",") + handle_text(window);
    return list;
}

// Up to `count` of the candidates, picked at random.
std::vector<HWND> pick_some(std::mt19937_64& random, std::vector<HWND> candidates, int count) {
    // The shuffle draws from choices_, so the pick follows the seeded sequence. candidates is a
    // copy, so the caller's vector is left unchanged.
    std::shuffle(candidates.begin(), candidates.end(), random);
    if (candidates.size() > static_cast<std::size_t>(count)) candidates.resize(static_cast<std::size_t>(count));
    return candidates;
}

}  // namespace

// Sends {"cmd":"<name>"}. A hide ends the step at once; a show, or a toggle that showed, may have
// its landing checked.
std::optional<Failure> Sequence::pipe_step(const char* name) {
    const std::string trigger = name;
    if (auto failure = command(R"({"cmd":")" + trigger + "\"}")) return failure;
    const std::expected<Told, Failure> told = tell_all_after(trigger, trigger);
    if (!told) return told.error();
    if (*told == Told::Hidden) return std::nullopt;
    return maybe_check_show("after the pipe's " + trigger + (trigger == "toggle" ? ", which showed" : ""));
}

std::optional<Failure> Sequence::hotkey_step(WPARAM action) {
    // A hotkey that could not be posted is only noted; told_ stays as it was.
    if (!core_.post_hotkey(action)) {
        note("the hotkey message could not be posted");
        return std::nullopt;
    }
    const std::string trigger = action == 3 ? "hide" : action == 4 ? "show" : "toggle";
    // A toggle's question is answered once the hotkey posted before it is handled.
    const std::expected<Told, Failure> told = tell_all_after(trigger, trigger + " hotkey");
    if (!told) return told.error();
    if (*told == Told::Hidden) return std::nullopt;
    return maybe_check_show("after the " + trigger + " hotkey" + (trigger == "toggle" ? ", which showed" : ""));
}

std::optional<Failure> Sequence::release_step(const Step& step) {
    Helper* helper = living(step.role);
    if (!helper) {
        note("no such helper running: skipped");
        ++summary_.steps_skipped;
        return std::nullopt;
    }
    // Hidden windows when there are any: those are what a release is for.
    std::vector<HWND> hidden;
    // Collected with IsWindowVisible at this moment; the helper may still change them before the
    // release lands.
    for (HWND window : helper->busy->windows())
        if (!IsWindowVisible(window)) hidden.push_back(window);
    // At most step.count windows. With none hidden, the release is still sent for visible windows.
    const std::vector<HWND> chosen = pick_some(choices_, hidden.empty() ? helper->busy->windows() : hidden, step.count);
    note(std::to_string(chosen.size()) + " window(s), " + std::to_string(hidden.size()) + " hidden before");
    if (auto failure = command(R"({"cmd":"release_windows","hwnds":[)" + handle_list(chosen) + "]}")) return failure;
    // A release gives back every window of the process that core holds.
    told_[step.role] = Told::Shown;
    return std::nullopt;
}

std::optional<Failure> Sequence::adopt_step(const Step& step) {
    Helper* helper = living(step.role);
    // A missing helper leaves visible empty, so both cases end in the same skip below.
    std::vector<HWND> visible;
    if (helper)
        for (HWND window : helper->busy->windows())
            if (IsWindowVisible(window)) visible.push_back(window);
    if (visible.empty()) {
        note(helper ? "no visible window to adopt: skipped" : "no such helper running: skipped");
        ++summary_.steps_skipped;
        return std::nullopt;
    }
    // When fewer than step.count windows are visible, all of them are adopted. If that covers
    // every window of the helper, it is noted Hidden; otherwise Unknown, for example when 2 of 4
    // windows are adopted.
    const std::vector<HWND> chosen = pick_some(choices_, visible, step.count);
    note(std::to_string(chosen.size()) + " of " + std::to_string(visible.size()) + " visible");
    if (auto failure = command(R"({"cmd":"adopt_windows","hwnds":[)" + handle_list(chosen) + "]}")) return failure;
    // Adopted: hidden by core; the others as they were.
    told_[step.role] = chosen.size() == helper->busy->windows().size() ? Told::Hidden : Told::Unknown;
    return std::nullopt;
}

std::optional<Failure> Sequence::reload_step(const Step& step) {
    // Booleans are on only for "on"; scope takes the value text as it is. An unknown setting
    // changes nothing, yet the configuration is rewritten and the reload is still sent.
    const bool on = step.value == "on";
    if (step.setting == "freeze")
        settings_.freeze = on;
    else if (step.setting == "minimize")
        settings_.minimize = on;
    else if (step.setting == "efficiency")
        settings_.efficiency = on;
    else if (step.setting == "scope")
        settings_.scope = step.value;
    // settings_ persists across steps, so each rewrite keeps the earlier reloads' changes.
    folder_.write_config(settings_, images());
    return command(R"({"cmd":"reload_config"})");
}

std::optional<Failure> Sequence::helper_step(const Step& step) {
    // A hang always targets the helper with role "hung", whatever step.role says.
    Helper* helper = living(step.kind == StepKind::Hang ? std::string("hung") : step.role);
    if (!helper) {
        note("no such helper running: skipped");
        ++summary_.steps_skipped;
        return std::nullopt;
    }
    // A window that core lost must not go away unseen with its program.
    const bool ends = step.kind == StepKind::QuitHelper || step.kind == StepKind::KillHelper;
    // A helper already asked to quit is not checked again.
    if (ends && !helper->quit_asked) {
        if (auto failure = check_helper_before_end(*helper, step.kind == StepKind::KillHelper)) return failure;
        note("its windows and freezing checked first");
    }
    switch (step.kind) {
        case StepKind::Extra: helper->busy->toggle_extra_window(); break;
        case StepKind::Hang: helpers_.hang(*helper); break;
        case StepKind::QuitHelper: helpers_.quit(*helper); break;
        case StepKind::KillHelper: helpers_.kill(*helper); break;
        default: break;
    }
    return std::nullopt;
}

}  // namespace veilmark::soak
