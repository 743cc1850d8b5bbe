// Tells the settings program when the page's window gains or loses the
// keyboard focus (window operation focus_changed), so that a key capture
// running for the hotkey recorder stops as soon as the user leaves the window.

import type { WindowOp } from './bridge';

export interface FocusSink {
  window(op: WindowOp, args?: Record<string, unknown>): Promise<unknown>;
}

/** Reports blur and focus of `win`; returns the function that stops it. */
export function installFocusReport(sink: FocusSink, win: Window = window): () => void {
  const report = (focused: boolean) => {
    // A report lost with the connection changes nothing: the program stops a
    // capture on its own when the window closes.
    sink.window('focus_changed', { focused }).catch(() => undefined);
  };
  const onBlur = () => report(false);
  const onFocus = () => report(true);
  win.addEventListener('blur', onBlur);
  win.addEventListener('focus', onFocus);
  return () => {
    win.removeEventListener('blur', onBlur);
    win.removeEventListener('focus', onFocus);
  };
}
