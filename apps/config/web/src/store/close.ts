// Closing the window. The page's own close button runs the close flow, which
// saves what is pending first. The browser's own ways out (its X, Alt+F4,
// Ctrl+W) cannot be stopped, so the page also prompts on beforeunload while
// work would be lost, saves at once when it becomes hidden, and sends a last
// keepalive batch on pagehide.

import { invoke_command, window_ops } from '../backend';
import type { Bridge } from '../native/bridge';
import { clamp_config } from './clamp';
import { flush_saves, KEEPALIVE_LIMIT, save_now, save_scheduler } from './saver';
import { json_copy, settings_store } from './state';

export const ANALYTICS_FLUSH_WAIT_MS = 800;

let closing = false;

/** The page decided to close: nothing may hold the window any more. */
export function page_closing(): boolean {
  return closing;
}

/**
 * The link is gone for good: nothing can be saved any more, so nothing may
 * hold the window either (no prompt on leaving, close requests go through).
 */
export function leave_page(): void {
  closing = true;
}

/** analytics_flush, waited for at most 800 ms, its failure ignored. */
export function flush_analytics_briefly(): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ANALYTICS_FLUSH_WAIT_MS);
    invoke_command('analytics_flush')
      .catch(() => undefined)
      .then(() => {
        clearTimeout(timer);
        resolve();
      });
  });
}

async function run_close_flow(): Promise<void> {
  await flush_analytics_briefly();
  // A failed save keeps the window open with its error report.
  if (save_scheduler.dirty && !(await flush_saves())) return;
  closing = true;
  await window_ops.close();
}

/** Installs the handler of the window's close requests; resolves to its removal. */
export function install_close_flow(): Promise<() => void> {
  return window_ops.onCloseRequested((event) => {
    if (closing) return;
    event.preventDefault();
    void run_close_flow();
  });
}

/** The calls of the last batch: the pending save (clamped, without the breadth check) and the analytics flush. */
export function final_calls(): Array<{ cmd: string; args: Record<string, unknown> }> {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  if (save_scheduler.dirty && settings_store.config !== null) {
    calls.push({ cmd: 'save_config', args: { config: clamp_config(json_copy(settings_store.config)) } });
  }
  calls.push({ cmd: 'analytics_flush', args: {} });
  return calls;
}

export function install_close_substitutes(bridge: Bridge, win: Window = window): () => void {
  const doc = win.document;
  const on_before_unload = (event: BeforeUnloadEvent) => {
    if (closing) return;
    if (!save_scheduler.dirty && !save_scheduler.failed) return;
    event.preventDefault();
    // Older engines prompt only when returnValue is set.
    event.returnValue = '';
  };
  const on_visibility = () => {
    if (doc.visibilityState === 'hidden') save_now();
  };
  const on_page_hide = () => {
    const calls = final_calls();
    // A configuration too large for a keepalive request is saved at once on
    // every change (see enable_auto_save), so nothing of it is pending here
    // but a rule list that waits for its breadth warning, and for that the
    // page asked before unloading.
    if (!bridge.sendKeepalive(calls, KEEPALIVE_LIMIT) && calls.length > 1) {
      bridge.sendKeepalive(calls.slice(-1), KEEPALIVE_LIMIT);
    }
  };
  win.addEventListener('beforeunload', on_before_unload);
  doc.addEventListener('visibilitychange', on_visibility);
  win.addEventListener('pagehide', on_page_hide);
  return () => {
    win.removeEventListener('beforeunload', on_before_unload);
    doc.removeEventListener('visibilitychange', on_visibility);
    win.removeEventListener('pagehide', on_page_hide);
  };
}

/** Back to the state of a fresh page (tests). */
export function reset_close_flow(): void {
  closing = false;
}
