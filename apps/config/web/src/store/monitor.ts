// Pausing core's hotkey monitoring while the user records input. Holders (the
// hotkey recorder, the modifier recorder, the pointer over the hotkeys tab)
// are kept here, outside the reactive store: any value, identity decides.

import { error_text, invoke_command } from '../backend';
import { translate } from '../texts';
import { refresh_status } from './core';
import { settings_store, show_toast } from './state';

export const PAUSE_REPEAT_MS = 4000;

const holders = new Set<unknown>();
let repeat: ReturnType<typeof setInterval> | null = null;
let switches = 0;
let latest_pause: Promise<void> = Promise.resolve();
// Switches go to core one at a time, in the order asked: each call is its own
// request, and a pause asked just after a resume must not overtake it on the
// way and leave core monitoring while a holder holds the pause.
let in_order: Promise<unknown> = Promise.resolve();

function send_pause(): void {
  invoke_command('set_hotkeys_enabled', { enabled: false }).catch(() => undefined);
}

function stop_repeat(): void {
  if (repeat !== null) clearInterval(repeat);
  repeat = null;
}

async function switch_monitoring(enabled: boolean): Promise<void> {
  const mine = ++switches;
  settings_store.monitorPending = true;
  stop_repeat();
  const sent = in_order.then(() => invoke_command('set_hotkeys_enabled', { enabled }));
  in_order = sent.catch(() => undefined);
  try {
    await sent;
  } catch (error) {
    show_toast(translate('state.suspendFailed', { err: error_text(error) }), true);
  }
  if (switches !== mine) return;
  settings_store.monitorPending = false;
  // A core restarted meanwhile, or one that switched monitoring back on, is
  // paused again by the repeat.
  if (!enabled) repeat = setInterval(send_pause, PAUSE_REPEAT_MS);
  await refresh_status();
}

/** Pauses monitoring while holder holds it; resolves once the pause is in force. */
export function acquire_monitor_pause(holder: unknown): Promise<void> {
  const was_empty = holders.size === 0;
  holders.add(holder);
  if (was_empty) latest_pause = switch_monitoring(false);
  return latest_pause;
}

/** The last holder's release switches monitoring back on. */
export function release_monitor_pause(holder: unknown): void {
  if (!holders.delete(holder)) return;
  if (holders.size === 0) void switch_monitoring(true);
}

export function monitor_pause_held(): boolean {
  return holders.size > 0;
}

/** core reports monitoring while the pause is held: pause it again. */
export function repeat_monitor_pause(): void {
  send_pause();
}

/** Back to the state of a fresh page (tests). */
export function reset_monitor_pause(): void {
  holders.clear();
  stop_repeat();
  switches = 0;
  latest_pause = Promise.resolve();
  in_order = Promise.resolve();
  settings_store.monitorPending = false;
}
