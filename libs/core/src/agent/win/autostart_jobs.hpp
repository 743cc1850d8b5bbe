// The agent's autostart work, handed to the autostart worker so that the
// task scheduler's tool never holds up the agent's thread. Windows only.
#pragma once

#include "veilmark/common/pipe_protocol.hpp"
#include "veilmark/core/ipc/ipc_request.hpp"
#include "veilmark/core/shell/autostart_worker.hpp"

namespace veilmark {

class Notifier;

// The pipe command `set_autostart`, carried out where it is called.
Response set_autostart_now(const Command::SetAutostart& request);

// The same on the worker; the reply is sent when it is done.
void set_autostart_later(AutostartWorker& worker, const Command::SetAutostart& request, ReplySender reply);

// Moves the former product's entries (start-up), on the worker.
void migrate_former_autostart_later(AutostartWorker& worker, bool admin);

// Reads whether autostart is registered, for the next tray menu.
void refresh_autostart_mark_later(AutostartWorker& worker);

// The tray menu's switch, with its log lines and notifications.
void toggle_autostart_later(AutostartWorker& worker, bool admin, const Notifier& notifier, bool notify);

}  // namespace veilmark
