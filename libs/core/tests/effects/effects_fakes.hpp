// Stand-ins for the system pieces of the effects jobs: processes with a
// priority and throttling state and a window that shows or not, audio
// sessions with a mute flag, media sessions, a media key, a recorder of the
// freezes handed back, and a clock the test moves by hand.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "veilmark/core/effects/effect_executor.hpp"

namespace veilmark::testing {

struct FakeProcess {
    std::string path;
    PriorityClass priority = PriorityClass::Normal;
    bool throttling_controlled = false;  // execution-speed bit under explicit control
    bool throttled = false;              // state bit
    int suspend_count = 0;
    std::uint64_t working_set = 0;
    std::uint64_t working_set_after_trim = 0;
    // Whether it has a visible top-level window; the scripted answers, when
    // there are any, come first, one per look.
    bool window_visible = false;
    std::deque<bool> window_answers;
    // 0 reads as gone; another value as a later process with the same id.
    std::int64_t created_at = 1;
};

// How a run of the stand-in suspend tool ends.
enum class ToolOutcome {
    Ok,       // it suspends or resumes the process
    Failure,  // it exits with 5 and changes nothing
    Hang,     // it changes nothing and runs until its limit ends it
};

class FakeProcesses final : public ProcessOperations {
public:
    std::map<std::uint32_t, FakeProcess> processes;
    bool tool_present = false;
    std::atomic<ToolOutcome> tool_outcome{ToolOutcome::Ok};
    bool throttling_rejected = false;
    // The native resume is refused (the process stays as it is).
    bool resume_refused = false;
    std::vector<std::vector<std::string>> tool_runs;
    std::vector<std::chrono::milliseconds> tool_limits;
    // Each suspend or resume waits for this many milliseconds.
    std::atomic<int> suspend_delay_ms{0};
    std::vector<std::uint32_t> suspend_order;
    // Every native suspend ("s<pid>") and resume ("r<pid>"), and every
    // working-set trim ("t<pid>"), in the order done.
    std::vector<std::string> native_order;
    // Called (under `mutex`) right after each suspend, native or by the tool:
    // a program that shows a window just then.
    std::function<void(FakeProcess&)> after_suspend;
    std::mutex mutex;

    bool pssuspend_present(const std::filesystem::path&) override { return tool_present; }
    std::expected<void, EffectError> run_pssuspend(const std::filesystem::path&, const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds limit) override {
        {
            std::lock_guard lock(mutex);
            tool_runs.push_back(arguments);
            tool_limits.push_back(limit);
        }
        switch (tool_outcome.load()) {
            case ToolOutcome::Failure: return std::unexpected(pssuspend_exit_error(5, "", ""));
            case ToolOutcome::Hang:
                std::this_thread::sleep_for(limit);
                return std::unexpected(EffectError::pssuspend_timed_out(limit));
            case ToolOutcome::Ok: break;
        }
        const bool resume = arguments.front() == "-r";
        const auto pid = static_cast<std::uint32_t>(std::stoul(arguments.back()));
        std::lock_guard lock(mutex);
        auto* p = find(pid);
        if (!p) return std::unexpected(pssuspend_exit_error(1, "no such process", ""));
        p->suspend_count = resume ? std::max(0, p->suspend_count - 1) : p->suspend_count + 1;
        if (!resume && after_suspend) after_suspend(*p);
        return {};
    }
    std::expected<void, EffectError> suspend(std::uint32_t pid) override { return change_suspend(pid, +1); }
    std::expected<void, EffectError> resume(std::uint32_t pid) override {
        if (resume_refused) return std::unexpected(EffectError::nt_status("NtResumeProcess", -1073741790));
        return change_suspend(pid, -1);
    }
    bool shows_window(std::uint32_t pid) override {
        std::lock_guard lock(mutex);
        auto* p = find(pid);
        if (!p) return false;
        if (p->window_answers.empty()) return p->window_visible;
        const bool answer = p->window_answers.front();
        p->window_answers.pop_front();
        return answer;
    }
    std::int64_t created_at(std::uint32_t pid) override {
        std::lock_guard lock(mutex);
        auto* p = find(pid);
        return p ? p->created_at : 0;
    }
    std::optional<std::uint64_t> working_set_size(std::uint32_t pid) override {
        auto* p = find(pid);
        if (!p) return std::nullopt;
        return p->working_set;
    }
    std::expected<void, EffectError> empty_working_set(std::uint32_t pid) override {
        std::lock_guard lock(mutex);
        auto* p = find(pid);
        if (!p) return std::unexpected(EffectError::open_process("gone (os error 87)"));
        p->working_set = p->working_set_after_trim;
        native_order.push_back("t" + std::to_string(pid));
        return {};
    }
    std::expected<std::unique_ptr<ThrottledProcess>, EfficiencyError> open_for_efficiency(std::uint32_t pid) override;
    std::string image_path(std::uint32_t pid) override {
        auto* p = find(pid);
        return p ? p->path : std::string();
    }

    FakeProcess* find(std::uint32_t pid) {
        auto it = processes.find(pid);
        return it == processes.end() ? nullptr : &it->second;
    }

private:
    std::expected<void, EffectError> change_suspend(std::uint32_t pid, int delta) {
        if (const int delay = suspend_delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard lock(mutex);
        auto* p = find(pid);
        if (!p) return std::unexpected(EffectError::open_process("gone (os error 87)"));
        // Resuming a process that is not suspended leaves it so, as the system does.
        p->suspend_count = std::max(0, p->suspend_count + delta);
        if (delta > 0) suspend_order.push_back(pid);
        native_order.push_back((delta > 0 ? "s" : "r") + std::to_string(pid));
        if (delta > 0 && after_suspend) after_suspend(*p);
        return {};
    }
};

class FakeThrottled final : public ThrottledProcess {
public:
    FakeThrottled(FakeProcess& process, bool rejected) : process_(process), rejected_(rejected) {}
    std::optional<bool> throttling_controlled() override { return process_.throttling_controlled; }
    std::expected<void, EfficiencyError> set_power_throttling(bool on) override {
        if (rejected_) return std::unexpected(EfficiencyError{EfficiencyError::Kind::EcoQosFailed, "refused (os error 1)"});
        process_.throttling_controlled = on;
        process_.throttled = on;
        return {};
    }
    std::optional<PriorityClass> priority_class() override { return process_.priority; }
    bool set_priority_class(PriorityClass priority) override {
        process_.priority = priority;
        return true;
    }

private:
    FakeProcess& process_;
    bool rejected_;
};

inline std::expected<std::unique_ptr<ThrottledProcess>, EfficiencyError> FakeProcesses::open_for_efficiency(
    std::uint32_t pid) {
    auto* p = find(pid);
    if (!p) return std::unexpected(EfficiencyError{EfficiencyError::Kind::OpenProcess, "gone (os error 87)"});
    return std::make_unique<FakeThrottled>(*p, throttling_rejected);
}

struct FakeSessionState {
    std::uint32_t pid = 0;
    bool muted = false;
    bool has_volume = true;
    int state = 0;
    bool fail_set = false;
};

class FakeAudio final : public AudioSessionSource {
public:
    std::vector<FakeSessionState> sessions;
    std::optional<std::string> failure;  // the walk fails at once
    int walks = 0;

    std::expected<void, std::string> walk(const AudioSessionVisit& visit) override {
        ++walks;
        if (failure) return std::unexpected(*failure);
        for (FakeSessionState& state : sessions) {
            Session session(state);
            auto go_on = visit(session);
            if (!go_on) return std::unexpected(go_on.error());
            if (!*go_on) break;
        }
        return {};
    }

    FakeSessionState& session(std::uint32_t pid) {
        for (auto& s : sessions)
            if (s.pid == pid) return s;
        throw std::logic_error("no session");
    }

private:
    class Session final : public AudioSession {
    public:
        explicit Session(FakeSessionState& state) : state_(state) {}
        std::uint32_t process_id() override { return state_.pid; }
        bool has_volume() override { return state_.has_volume; }
        std::optional<bool> muted() override { return state_.muted; }
        std::expected<void, std::string> set_muted(bool muted) override {
            if (state_.fail_set) return std::unexpected("设备已移除 (0x88890004)");
            state_.muted = muted;
            return {};
        }
        std::expected<int, std::string> state() override { return state_.state; }

    private:
        FakeSessionState& state_;
    };
};

struct FakeMediaSessionState {
    std::string id;
    int status = kMediaStatusPlaying;
};

class FakeMedia final : public MediaSessionSource {
public:
    std::vector<FakeMediaSessionState> sessions;
    std::optional<std::string> failure;
    std::atomic<int> calls{0};
    // While set, every call waits until release() (a media service that hangs).
    std::atomic<bool> hang{false};

    std::expected<void, std::string> with_sessions(const MediaSessionUse& use) override {
        ++calls;
        {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [&] { return !hang.load(); });
        }
        if (failure) return std::unexpected(*failure);
        std::vector<std::unique_ptr<Session>> owned;
        std::vector<MediaSession*> list;
        for (auto& s : sessions) {
            owned.push_back(std::make_unique<Session>(s));
            list.push_back(owned.back().get());
        }
        return use(list);
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            hang = false;
        }
        released_.notify_all();
    }

private:
    class Session final : public MediaSession {
    public:
        explicit Session(FakeMediaSessionState& state) : state_(state) {}
        std::expected<std::string, std::string> source_id() override { return state_.id; }
        std::expected<int, std::string> playback_status() override { return state_.status; }
        std::expected<bool, std::string> try_pause() override {
            state_.status = kMediaStatusPaused;
            return true;
        }
        std::expected<bool, std::string> try_play() override {
            state_.status = kMediaStatusPlaying;
            return true;
        }

    private:
        FakeMediaSessionState& state_;
    };
    std::mutex mutex_;
    std::condition_variable released_;
};

class FakeMediaKey final : public MediaKey {
public:
    std::atomic<int> presses{0};
    void press_play_pause() override { ++presses; }
};

// A clock moved by the test.
struct ManualClock {
    std::chrono::steady_clock::time_point monotonic = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::int64_t unix_secs = 1'700'000'000;

    void advance(std::chrono::milliseconds step) {
        monotonic += step;
        unix_secs += std::chrono::duration_cast<std::chrono::seconds>(step).count();
    }

    PowerStatsClock clock() {
        return PowerStatsClock{[this] { return monotonic; }, [this] { return unix_secs; }};
    }
};

// One freeze handed back, as the sender heard of it.
struct HandBack {
    FreezeHandedBack freeze;
    int suspend_count = 0;  // the process's, when it was handed back
    std::thread::id thread;  // the one that handed it back
};

// The freezes handed back, in order; filled from the worker's thread.
class HandBacks {
public:
    void add(HandBack hand_back) {
        std::lock_guard lock(mutex_);
        list_.push_back(hand_back);
    }
    std::vector<HandBack> list() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    std::vector<FreezeHandedBack> freezes() const {
        std::vector<FreezeHandedBack> freezes;
        for (const HandBack& hand_back : list()) freezes.push_back(hand_back.freeze);
        return freezes;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        list_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<HandBack> list_;
};

struct FakeEnvironment {
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
    std::shared_ptr<FakeMediaKey> key = std::make_shared<FakeMediaKey>();
    std::shared_ptr<HandBacks> hand_backs = std::make_shared<HandBacks>();
    // Whether the environment has a receiver for the freezes handed back.
    bool receives_hand_backs = true;

    EffectsEnvironment environment(std::chrono::milliseconds media_wait = std::chrono::milliseconds(1500)) const {
        EffectsEnvironment env;
        // The second look after a suspend comes at once; scripted answers
        // stand for a window that shows during the pause.
        env.recheck_after_suspend = std::chrono::milliseconds(0);
        if (receives_hand_backs) {
            env.hand_back_freeze = [processes = processes, hand_backs = hand_backs](const FreezeHandedBack& freeze) {
                int suspend_count = -1;  // no such process
                {
                    std::lock_guard lock(processes->mutex);
                    if (const FakeProcess* p = processes->find(freeze.pid)) suspend_count = p->suspend_count;
                }
                hand_backs->add({freeze, suspend_count, std::this_thread::get_id()});
            };
        }
        env.processes = processes;
        env.audio = audio;
        env.media = media;
        env.media_key = key;
        env.media_wait = media_wait;
        env.settle = std::chrono::milliseconds(0);
        return env;
    }
};

}  // namespace veilmark::testing
