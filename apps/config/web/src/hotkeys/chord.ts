// The hotkey recorder's state machine. Key events arrive as
// KeyCapturePayload (from the program's key capture or the page's own
// listener); the chord is taken at the first release after its largest
// moment, and pressing a further key starts a new peak.

import { combo_text } from './combo';

/** One key event as the program's key capture sends it. */
export interface KeyCapturePayload {
  /** "Ctrl", "Alt", "Shift", "Win" as held, in that order, joined by "+". */
  modifiers: string;
  /** Names of the held main keys in press order (at most four). */
  keys: string[];
  down: boolean;
  /** A key-down of a key that cannot be part of a hotkey. */
  unsupported: boolean;
}

export interface Chord {
  modifiers: string;
  keys: string[];
}

export interface ChordState {
  /** What Save would store. */
  candidate: string;
  /** Modifiers and keys held now. */
  live: Chord;
  /** The largest chord of the current press. */
  peak: Chord;
  committed: boolean;
  unsupported: boolean;
}

export const EMPTY_CHORD: Chord = Object.freeze({ modifiers: '', keys: Object.freeze([]) as unknown as string[] });

export function initial_chord_state(candidate: string): ChordState {
  return { candidate, live: EMPTY_CHORD, peak: EMPTY_CHORD, committed: false, unsupported: false };
}

export function chord_size(chord: Chord): number {
  const modifiers = chord.modifiers === '' ? 0 : chord.modifiers.split('+').filter((p) => p !== '').length;
  return modifiers + chord.keys.length;
}

export function chord_text(chord: Chord): string {
  return combo_text(chord.modifiers, chord.keys);
}

function has_main_key(chord: Chord): boolean {
  return chord.keys.length > 0;
}

/** Escape pressed with nothing else held: the recorders' cancel key. */
export function is_lone_escape(event: KeyCapturePayload): boolean {
  return event.down && event.modifiers === '' && event.keys.length === 1 && event.keys[0] === 'Esc';
}

/** The next recorder state after one key event. */
export function chord_step(state: ChordState, event: KeyCapturePayload): ChordState {
  const live: Chord = { modifiers: event.modifiers, keys: [...event.keys] };
  const next: ChordState = { ...state, live };
  if (event.unsupported) {
    next.unsupported = true;
    return next;
  }
  if (chord_size(live) === 0) {
    if (!state.committed && chord_size(state.peak) > 0) {
      next.candidate = chord_text(state.peak);
      next.unsupported = false;
    }
    next.committed = false;
    next.peak = EMPTY_CHORD;
    return next;
  }
  if (event.down) {
    // Auto-repeat, or a key that did not enlarge the chord.
    if (chord_size(live) <= chord_size(state.live)) return next;
    next.peak = live;
    next.committed = false;
    if (has_main_key(live)) next.unsupported = false;
    return next;
  }
  if (state.committed) return next;
  next.candidate = chord_text(state.peak);
  next.committed = true;
  next.unsupported = false;
  return next;
}

/** The combination the recorder's stage shows. */
export function shown_combination(state: ChordState): string {
  if (state.committed) return state.candidate;
  if (chord_size(state.live) > 0) return chord_text(state.live);
  return state.candidate;
}

export function keys_held(state: ChordState): boolean {
  return chord_size(state.live) > 0;
}

/** A "key-capture" payload as sent by the program, or null when malformed. */
export function parse_capture_payload(payload: unknown): KeyCapturePayload | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.modifiers !== 'string' || !Array.isArray(p.keys) || typeof p.down !== 'boolean') return null;
  if (!p.keys.every((k) => typeof k === 'string')) return null;
  return {
    modifiers: p.modifiers,
    keys: p.keys as string[],
    down: p.down,
    unsupported: p.unsupported === true,
  };
}
