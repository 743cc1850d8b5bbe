#include "veilmark/core/agent/recovery_adoption.hpp"

#include <chrono>
#include "agent/text_format.hpp"
#include <string>
#include <system_error>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/file_time.hpp"
#include "veilmark/common/recovery_file.hpp"
#include "veilmark/core/effects/process_identity.hpp"
#include "veilmark/core/hiding/adopted_origins.hpp"
#include "veilmark/core/hiding/window_batch.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/time_and_paths.hpp"
#include "veilmark/core/recovery/recovery_writer.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {

namespace {

// A dropped record whose window may still be on its way out: its handle
// still names the window the program was sent to hide.
bool hide_may_be_pending(const Target& target, bool same_boot, const RecoveryProbes& probes,
                         std::int64_t file_written_ms) {
    if (target.restore == RestoreMode::Skip || target.pid == 0) return false;
    return same_boot ? target_names_window(target, probes)
                     : target_proves_identity(target, probes, file_written_ms);
}

}  // namespace

AdoptionCounts adopt_snapshot(const Snapshot& snapshot, bool same_boot, std::int64_t file_written_ms,
                              const RecoveryProbes& probes, EffectSink& effects, HiddenState& state,
                              WindowOps& windows) {
    AdoptionCounts counts;
    // The crashed run's commands still on their way land whatever this run
    // does: what they will do counts from the start. Handles mean nothing
    // across a reboot.
    if (same_boot) {
        for (const WindowOnItsWay& entry : snapshot.on_their_way) {
            if (!probes.window_exists(entry.hwnd)) continue;
            if (entry.pid != 0 && probes.window_process_id(entry.hwnd) != entry.pid) continue;
            state.on_their_way.take(entry, windows.now());
        }
        // What landed since the file was written counts at once.
        state.on_their_way.look_at_all(windows);
    }
    // Posted only: the batch is never waited for.
    WindowBatch restores(windows, state.on_their_way);
    for (const Target& target : snapshot.hidden) {
        const bool survives = target_checks_out(target, probes) &&
                              (same_boot || target_proves_live(target, probes, file_written_ms));
        if (survives) {
            state.hidden.push_back(target);
            ++counts.kept;
            continue;
        }
        ++counts.lost;
        if (hide_may_be_pending(target, same_boot, probes, file_written_ms)) {
            // Known as on its way behind the hide that may still land, until
            // this run has seen the window hidden and back (recovery.json
            // keeps that too, for a second crash in a row).
            state.on_their_way.hide_may_be_on_its_way(target.hwnd, target.pid, windows.now());
            restores.restore(target.hwnd, target.restore, target.pid);
            ++counts.restored;
        }
    }
    state.enhanced = snapshot.enhanced;
    state.hide_times.clear();
    state.reappeared.clear();

    if (counts.kept > 0) {
        state.frozen = snapshot.frozen;
        state.muted = snapshot.muted;
        state.efficiency = snapshot.efficiency;
        take_recorded_origins(state, snapshot);
        return counts;
    }
    auto identity_holds = [&](const ProcRecord& record) {
        return identity_matches(record.created_at, probes.process_created_at(record.pid));
    };
    const auto tool_deadline = std::chrono::steady_clock::now() + kAdoptionToolLimit;
    for (const ProcRecord& record : snapshot.frozen) {
        if (!identity_holds(record)) continue;
        send_unfreeze(effects, record.pid, snapshot.enhanced, tool_deadline);
        ++counts.undone;
    }
    for (const MuteRecord& record : snapshot.muted) {
        send_unmute(effects, record.pid, record.path);
        ++counts.undone;
    }
    for (const ProcRecord& record : snapshot.efficiency) {
        if (!identity_holds(record)) continue;
        send_efficiency_off(effects, record.pid);
        ++counts.undone;
    }
    return counts;
}

std::optional<std::int64_t> file_written_ms(const std::filesystem::path& path) {
    // Read from the system: the standard library rounds to whole seconds on
    // some platforms, which would make a process started in the same second
    // look younger than the file.
    return last_write_time_ms(path);
}

namespace {

void set_aside_corrupt(const std::filesystem::path& path, const json::Error& error) {
    const std::filesystem::path aside = path_with_suffix(path, ".corrupt");
    std::string note;
    if (auto renamed = rename_replacing(path, aside); renamed) {
        note = format_text("原文件已改名为 {}", path_text(aside));
    } else {
        note = format_text("原文件改名保留失败（{}），仍在 {}", renamed.error().text(), path_text(path));
    }
    VEILMARK_LOG_WARN_AT(
        format_text("恢复文件解析失败，上次异常退出遗留的窗口本次不予恢复；{}: {}", note, error.text()));
}

void report_adoption(const AdoptionCounts& counts, const Notifier& notifier, bool notify_mismatch) {
    if (counts.lost == 0) {
        log_info(format_text("上次异常退出后接管隐藏记录：{} 个窗口核对无误，继续保持隐藏", counts.kept));
        return;
    }
    std::string extra;
    if (counts.restored > 0)
        extra += format_text("；其中 {} 个窗口仍在原进程下显示着（当初的隐藏可能尚未生效），已补发恢复显示",
                             counts.restored);
    if (counts.undone > 0) extra += format_text("；另解除 {} 项进程副作用", counts.undone);
    log_warn(format_text("上次异常退出后接管隐藏记录：{} 个窗口仍藏着，继续保持；{} "
                         "条记录与当初对不上（窗口已关闭、句柄被复用或已被显示出来），已丢弃{}",
                         counts.kept, counts.lost, extra));
    if (notify_mismatch) {
        const std::string kept = std::to_string(counts.kept);
        const std::string lost = std::to_string(counts.lost);
        notify_with_args(notifier, text_id::recovery_mismatch_title, text_id::recovery_mismatch_body,
                         {"kept", kept}, {"lost", lost});
    }
}

}  // namespace

bool adopt_recovery_file(const std::filesystem::path& path, std::int64_t current_boot_time_ms,
                         const RecoveryProbes& probes, EffectSink& effects, HiddenState& state,
                         WindowOps& windows, const Notifier& notifier, bool notify_mismatch) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return false;
    auto snapshot = parse_snapshot(*bytes);
    if (!snapshot) {
        set_aside_corrupt(path, snapshot.error());
        return false;
    }
    // A file whose time cannot be read proves nothing by its windows.
    const std::int64_t written = file_written_ms(path).value_or(INT64_MIN);
    if (!should_adopt_recovery(*snapshot, current_boot_time_ms, probes, written)) {
        log_debug("恢复文件来自上一次开机或旧版本，其中的窗口句柄已失效，跳过恢复");
        delete_recovery_file(path);
        return false;
    }
    const bool same_boot = recovery_boot_matches(*snapshot, current_boot_time_ms);
    const AdoptionCounts counts = adopt_snapshot(*snapshot, same_boot, written, probes, effects, state, windows);
    report_adoption(counts, notifier, notify_mismatch);
    return true;
}

}  // namespace veilmark
