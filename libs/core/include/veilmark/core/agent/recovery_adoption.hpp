// Taking over the recovery.json that a crashed run left behind: the windows
// it still holds hidden stay hidden under this run's care, windows whose
// hide may still be on its way get their restore behind it, and process
// effects that no surviving window accounts for are undone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/effects/effect_job.hpp"
#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/window_ops.hpp"
#include "veilmark/core/recovery/recovery_liveness.hpp"
#include "veilmark/core/toast/toast_queue.hpp"

namespace veilmark {

// How long the suspend tool may run for all the unfreezes of one adoption;
// past it they resume natively.
inline constexpr std::chrono::seconds kAdoptionToolLimit{10};

struct AdoptionCounts {
    std::size_t kept = 0;    // window records that still check out
    std::size_t lost = 0;    // window records dropped
    std::size_t undone = 0;  // undo jobs sent for effects nothing accounts for
    std::size_t restored = 0;  // dropped records whose window was sent its restore

    friend bool operator==(const AdoptionCounts&, const AdoptionCounts&) = default;
};

// Moves the file's records into `state` (which starts empty). A window
// record survives when it checks out; for a file of another boot it must
// also prove that its window is the one that was hidden. With a surviving
// window the frozen, muted and throttled records are taken over as they
// are, with the origins the file records for them (take_recorded_origins);
// without one they are undone (unfreeze and efficiency off only where the
// process identity still matches) and not kept.
// A dropped record whose window still shows under its recorded process (a
// record other than skip; for a file of another boot one that proves its
// identity) may be a window whose program has not acted on the hide yet: a
// slow or hung program hides it later, with no record left to bring it
// back. Each such window is given its restore through `windows` (the
// commands WindowBatch::restore gives for its mode), posted behind the hide
// and never waited for: on a window that still shows it changes nothing.
AdoptionCounts adopt_snapshot(const Snapshot& snapshot, bool same_boot, std::int64_t file_written_ms,
                              const RecoveryProbes& probes, EffectSink& effects, HiddenState& state,
                              WindowOps& windows);

// When the file was last written, in ms since 1970; none when unknown.
std::optional<std::int64_t> file_written_ms(const std::filesystem::path& path);

// The whole start-up step over the file at `path`: read it (a missing or
// unreadable file holds nothing), set an unparsable one aside as ".corrupt",
// delete a stale one, adopt the rest into `state`, log the outcome and
// notify a mismatch when `notify_mismatch`. Returns whether anything was
// adopted; the caller then mirrors the state into the file again.
bool adopt_recovery_file(const std::filesystem::path& path, std::int64_t current_boot_time_ms,
                         const RecoveryProbes& probes, EffectSink& effects, HiddenState& state,
                         WindowOps& windows, const Notifier& notifier, bool notify_mismatch);

}  // namespace veilmark
