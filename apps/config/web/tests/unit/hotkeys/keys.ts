// Keyboard events for the tests (Node has no KeyboardEvent).
import type { KeyEventLike } from '../../../src/hotkeys/key_listener';

export function kev(type: 'keydown' | 'keyup', key: string, code: string, mods: Partial<KeyEventLike> = {}): KeyEventLike {
  return { type, key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

/** A DOM event carrying a keyboard event's fields (Node has no KeyboardEvent). */
export function dom_key(type: 'keydown' | 'keyup', key: string, code: string, mods: Partial<KeyEventLike> = {}): Event {
  const { type: _type, ...fields } = kev(type, key, code, mods);
  return Object.assign(new Event(type, { cancelable: true }), fields);
}

