/*
 * Registers the key-capture commands: starting and stopping a capture on one shared capture state,
 * the layout-dependent key labels, and the hotkey-taken probe.
 */
#include "commands/command_sets.hpp"
#include "commands/hotkey_probe.hpp"
#include "commands/key_capture.hpp"
#include "commands/key_labels.hpp"

namespace veilmark::config {

void install_key_capture_commands(Dispatcher& dispatcher, const CommandContext& context) {
    // Without a state from the context a fresh one is made here; either way every handler below
    // holds the same shared pointer, which keeps the state alive while the dispatcher keeps the
    // handlers.
    std::shared_ptr<CaptureState> capture = context.key_capture ? context.key_capture : std::make_shared<CaptureState>();
    CaptureEmit emit = capture_emit_to(context.hub);
    std::function<std::uint32_t()> window_process = context.window_process_id;

    dispatcher.install("start_key_capture", [capture, emit, window_process](const CommandArgs&) -> Answer {
        // With no window-process function the pid is 0, which the capture state reads as this
        // program's own process.
        auto started = capture->start(window_process ? window_process() : 0, emit);
        if (!started) return std::unexpected(started.error());
        return json::Value(nullptr);
    });
    dispatcher.install("stop_key_capture", [capture](const CommandArgs&) -> Answer {
        return json::Value(capture->log_capture_diagnostics());
    });
    dispatcher.install("key_labels", [](const CommandArgs&) -> Answer { return key_labels(layout_key_name); });
    dispatcher.install("hotkey_taken", [](const CommandArgs& args) -> Answer {
        // Each call gets its own probe object, destroyed when the handler returns.
        auto probe = system_hotkey_probe();
        return json::Value(hotkey_taken(args.text(0), *probe));
    });
}

}  // namespace veilmark::config
