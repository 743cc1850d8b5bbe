// One key capture for a recorder: the program's exclusive keyboard hook
// ("key-capture" events) with the page's own listener beside it. Inside the
// settings program the hook swallows the keys, so a key reaching the page's
// listener after the hook has started means the capture is not exclusive
// (degraded); recording then goes on through the page's listener.

import { error_text, invoke_command, listen_event, native_side } from '../backend';
import { parse_capture_payload, type KeyCapturePayload } from './chord';
import { page_key_listener } from './key_listener';

export type StopCapture = () => void;

/**
 * Starts a capture. onState gets every key event, onLost runs when the
 * window lost the focus (the program ends its capture then and says so, and
 * the page sees the window's blur on target itself, which also covers a
 * capture that never started), onDegraded once when the capture turns out not
 * to be exclusive. Returns the stop function (runs once).
 */
export function begin_key_capture(
  onState: (event: KeyCapturePayload) => void,
  onLost: () => void,
  onDegraded: (reason?: string) => void,
  target: EventTarget = window,
): StopCapture {
  const inside = native_side();
  let stopped = false;
  let started = false;
  let degraded = false;

  const degrade = (reason?: string) => {
    if (stopped || degraded) return;
    degraded = true;
    onDegraded(reason);
  };

  const unsubscribe: Array<() => void> = [];
  if (inside) {
    unsubscribe.push(
      listen_event('key-capture', (payload) => {
        if (stopped) return;
        const event = parse_capture_payload(payload);
        if (event) onState(event);
      }),
      listen_event('key-capture-stopped', () => {
        if (!stopped) onLost();
      }),
    );
  }
  const on_blur = (event: Event) => {
    if (!stopped && event.target === target) onLost();
  };
  target.addEventListener('blur', on_blur);
  unsubscribe.push(() => target.removeEventListener('blur', on_blur));
  unsubscribe.push(
    page_key_listener((event) => {
      if (stopped) return;
      if (started) degrade();
      onState(event);
    }, target),
  );
  if (inside) {
    invoke_command('start_key_capture').then(
      () => {
        started = true;
      },
      (error) => degrade(error_text(error)),
    );
  }

  return () => {
    if (stopped) return;
    stopped = true;
    for (const off of unsubscribe) off();
    if (inside) invoke_command('stop_key_capture').catch(() => undefined);
  };
}
