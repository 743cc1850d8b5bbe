// The page's own keyboard listener for the recorders: the fallback of the
// program's key capture, and the only source outside the settings program.
// It reports the same shape as the program's "key-capture" event.

import { MAX_MAIN_KEYS } from './combo';
import type { KeyCapturePayload } from './chord';

/** What the listener reads of a keyboard event. */
export interface KeyEventLike {
  type: string;
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const BY_CODE: Record<string, string> = {
  Semicolon: 'OEM_1',
  Equal: 'OEM_PLUS',
  Comma: 'OEM_COMMA',
  Minus: 'OEM_MINUS',
  Period: 'OEM_PERIOD',
  Slash: 'OEM_2',
  Backquote: 'OEM_3',
  BracketLeft: 'OEM_4',
  Backslash: 'OEM_5',
  BracketRight: 'OEM_6',
  Quote: 'OEM_7',
  IntlBackslash: 'OEM_102',
  ContextMenu: 'Apps',
  NumpadMultiply: 'NumpadMultiply',
  NumpadAdd: 'NumpadAdd',
  NumpadSubtract: 'NumpadSubtract',
  NumpadDecimal: 'NumpadDecimal',
  NumpadDivide: 'NumpadDivide',
};

const BY_KEY: Record<string, string> = {
  Escape: 'Esc',
  ' ': 'Space',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
};

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

/** The main-key name of a keyboard event, or null when it has none. */
export function key_name(event: Pick<KeyEventLike, 'key' | 'code'>): string | null {
  const code = event.code ?? '';
  if (Object.hasOwn(BY_CODE, code)) return BY_CODE[code];
  if (/^Numpad[0-9]$/.test(code)) return code;
  const key = event.key ?? '';
  if ([...key].length === 1) {
    const upper = key.toUpperCase();
    if (/^[A-Z0-9]$/.test(upper)) return upper;
  }
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) return key;
  if (Object.hasOwn(BY_KEY, key)) return BY_KEY[key];
  // A letter or digit key whose character is something else (Shift+1 gives
  // "!", a Cyrillic layout "ф"): the program's capture names it by its
  // virtual key, so the page names it by its place.
  const place = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
  if (place) return place[1] ?? place[2];
  return null;
}

function modifiers_of(event: KeyEventLike): string {
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Win');
  return parts.join('+');
}

/** Keeps the held main keys (insertion order, at most four) across events. */
export class PageKeyTracker {
  private held: string[] = [];

  /** The payload for one key-down or key-up; null for other events. */
  handle(event: KeyEventLike): KeyCapturePayload | null {
    const down = event.type === 'keydown';
    if (!down && event.type !== 'keyup') return null;
    const modifiers = modifiers_of(event);
    if (MODIFIER_KEYS.has(event.key)) {
      return { modifiers, keys: [...this.held], down, unsupported: false };
    }
    const name = key_name(event);
    if (name !== null) {
      if (down) {
        if (!this.held.includes(name) && this.held.length < MAX_MAIN_KEYS) this.held.push(name);
      } else {
        this.held = this.held.filter((k) => k !== name);
      }
    }
    return { modifiers, keys: [...this.held], down, unsupported: down && name === null };
  }
}

/**
 * Listens to key-down and key-up on the page window in the capture phase;
 * every key event is prevented and kept from every other handler.
 */
export function page_key_listener(
  onEvent: (event: KeyCapturePayload) => void,
  target: EventTarget = window,
): () => void {
  const tracker = new PageKeyTracker();
  const listener = (raw: Event) => {
    raw.preventDefault();
    raw.stopImmediatePropagation();
    const payload = tracker.handle(raw as unknown as KeyEventLike);
    if (payload) onEvent(payload);
  };
  const capture = { capture: true };
  target.addEventListener('keydown', listener, capture);
  target.addEventListener('keyup', listener, capture);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    target.removeEventListener('keydown', listener, capture);
    target.removeEventListener('keyup', listener, capture);
  };
}
