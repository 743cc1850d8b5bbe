/*
 * Keeps the tray icon present. add calls the given add function only while the icon is not yet
 * added. A taskbar restart clears that mark and adds the icon again if it is wanted. retry_tick
 * retries a failed add up to kTrayRetryLimit times.
 */
#include "veilmark/core/shell/tray_presence.hpp"

#include "veilmark/core/shell/agent_ids.hpp"

namespace veilmark {

bool TrayPresence::add(const TrayAddCall& call) {
    if (added_) return true;
    if (!call()) return false;
    added_ = true;
    retry_count_ = 0;
    return true;
}

bool TrayPresence::on_taskbar_created(const TrayAddCall& call) {
    added_ = false;
    retry_count_ = 0;
    return wanted_ && add(call);
}

TrayRetryStep TrayPresence::retry_tick(const TrayAddCall& call) {
    // Ticks stop once the limit is reached, the icon is in, or the icon is no longer wanted.
    if (retry_count_ >= kTrayRetryLimit || added_ || !wanted_) return TrayRetryStep::Stop;
    ++retry_count_;
    if (add(call)) return TrayRetryStep::Added;
    return retry_count_ >= kTrayRetryLimit ? TrayRetryStep::GaveUp : TrayRetryStep::KeepTrying;
}

}  // namespace veilmark
