/*
 * Writes the recovery snapshot of the lists it is given, stamped with the time the machine booted,
 * and deletes the file when every list is empty. The boot time is wall-clock now minus uptime, so
 * a later run can tell a restart of the program from a reboot. The text goes to a temporary file
 * that is then renamed over the real one.
 */
#include "veilmark/core/recovery/recovery_writer.hpp"

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/recovery_file.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/toast/notifier.hpp"
#include "veilmark/core/platform/time_and_paths.hpp"

namespace veilmark {

// A clock before the epoch counts as 0. For example, now at 1,000,000 ms after the epoch with an
// uptime of 250,000 ms gives a boot time of 750,000.
std::int64_t boot_time_ms_at(std::chrono::system_clock::time_point now, std::uint64_t uptime_ms) {
    const auto since_epoch = now.time_since_epoch();
    std::int64_t now_ms = 0;
    if (since_epoch.count() >= 0) {
        now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    }
    return now_ms - static_cast<std::int64_t>(uptime_ms);
}

std::int64_t current_boot_time_ms() { return boot_time_ms_at(std::chrono::system_clock::now(), system_uptime_ms()); }

namespace {

// A null map gives an empty list.
std::vector<OriginRecord> origin_records(const ScopeOrigins* origins) {
    std::vector<OriginRecord> records;
    if (!origins) return records;
    for (const auto& [pid, brought_by] : *origins) records.push_back(OriginRecord{pid, brought_by});
    return records;
}

}  // namespace

Snapshot recovery_snapshot(const RecoveryLists& lists, std::int64_t boot_time_ms) {
    Snapshot snapshot;
    snapshot.schema = kRecoverySchema;
    snapshot.boot_time_ms = boot_time_ms;
    snapshot.hidden.assign(lists.hidden.begin(), lists.hidden.end());
    snapshot.frozen.assign(lists.frozen.begin(), lists.frozen.end());
    snapshot.muted.assign(lists.muted.begin(), lists.muted.end());
    snapshot.efficiency.assign(lists.efficiency.begin(), lists.efficiency.end());
    snapshot.enhanced = lists.enhanced;
    snapshot.frozen_origins = origin_records(lists.frozen_origins);
    snapshot.efficiency_origins = origin_records(lists.efficiency_origins);
    snapshot.on_their_way.assign(lists.on_their_way.begin(), lists.on_their_way.end());
    return snapshot;
}

void delete_recovery_file(const std::filesystem::path& path) {
    // A file that is already gone is the wanted result; any other failure is logged.
    if (auto removed = remove_file(path); !removed && !removed.error().not_found()) {
        VEILMARK_LOG_WARN_AT("删除恢复文件失败，下次启动可能误判为异常退出并重复执行恢复: " + path_text(path) + " — " +
                             removed.error().text());
    }
}

bool RecoveryWriter::write_recovery(const RecoveryLists& lists, const Notifier& notifier) {
    // With nothing to recover no file is left, so a later start finds nothing to redo.
    if (lists.empty()) {
        delete_recovery_file(path_);
        return true;
    }
    const std::string text = serialize_snapshot(recovery_snapshot(lists, current_boot_time_ms()));
    const std::filesystem::path temporary = path_with_suffix(path_, ".tmp");
    // Written whole and renamed into place, but not forced to the disk: the
    // file only has to outlive a crash of the program; after a crash of the
    // machine its boot time no longer matches anyway.
    FileResult written = write_file_unflushed(temporary, text);
    // The rename runs only if the temporary write succeeded; either failure lands in written.
    if (written) written = rename_replacing(temporary, path_);
    if (written) return true;

    VEILMARK_LOG_ERROR_AT("写入崩溃恢复文件失败，核心若异常退出将无法自动找回窗口: " + path_text(path_) + " — " +
                          written.error().text());
    // Only the first failure on this writer raises a notification, while every failure is logged.
    if (!failure_notified_) {
        failure_notified_ = true;
        notify_keys(notifier, text_id::recovery_write_failed_title, text_id::recovery_write_failed_body);
    }
    return false;
}

}  // namespace veilmark
