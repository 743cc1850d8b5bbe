import { describe, expect, it } from 'vitest';
import {
  chord_step,
  initial_chord_state,
  is_lone_escape,
  parse_capture_payload,
  shown_combination,
  type ChordState,
  type KeyCapturePayload,
} from '../../../src/hotkeys/chord';
import { combo_parts, is_modifier_only, main_key_count, needs_hook } from '../../../src/hotkeys/combo';

// One event as the capture sends it: "+Ctrl A" is a key-down with Ctrl and A
// held, "-Ctrl" a key-up leaving Ctrl held, "-" everything released, "!"
// prefixed marks an unsupported key-down.
function ev(spec: string): KeyCapturePayload {
  let text = spec;
  let unsupported = false;
  if (text.startsWith('!')) {
    unsupported = true;
    text = text.slice(1);
  }
  const down = text.startsWith('+');
  const parts = text.slice(1).split(' ').filter((p) => p !== '');
  const modifiers = parts.filter((p) => ['Ctrl', 'Alt', 'Shift', 'Win'].includes(p)).join('+');
  const keys = parts.filter((p) => !['Ctrl', 'Alt', 'Shift', 'Win'].includes(p));
  return { modifiers, keys, down: down || unsupported, unsupported };
}

function run(start: string, events: string[]): ChordState {
  let state = initial_chord_state(start);
  for (const e of events) state = chord_step(state, ev(e));
  return state;
}

describe('chord_step', () => {
  const cases: Array<[string, string, string[], string]> = [
    ['Ctrl, A, release A, release Ctrl', 'Ctrl+Q', ['+Ctrl', '+Ctrl A', '-Ctrl', '-'], 'Ctrl+A'],
    ['Ctrl+A released, then B while Ctrl still held', 'Ctrl+Q', ['+Ctrl', '+Ctrl A', '-Ctrl', '+Ctrl B', '-Ctrl', '-'], 'Ctrl+B'],
    ['Ctrl alone', '', ['+Ctrl', '-'], 'Ctrl'],
    ['Win+Esc records', 'Ctrl+Q', ['+Win', '+Win Esc', '-Win', '-'], 'Win+Esc'],
    ['a fifth key is ignored', '', ['+A', '+A B', '+A B C', '+A B C D', '+A B C D', '-A B C D', '-B C D', '-C D', '-D', '-'], 'A+B+C+D'],
    ['auto-repeat keeps the peak', '', ['+Ctrl', '+Ctrl Shift', '+Ctrl Shift', '+Ctrl Shift X', '+Ctrl Shift X', '-Ctrl Shift', '-Ctrl', '-'], 'Ctrl+Shift+X'],
    ['releasing a modifier first takes the peak', '', ['+Ctrl', '+Ctrl Alt', '+Ctrl Alt Delete', '-Alt Delete', '-Delete', '-'], 'Ctrl+Alt+Delete'],
    ['an unsupported key leaves the candidate', 'Ctrl+Q', ['!+', '-'], 'Ctrl+Q'],
    ['nothing pressed keeps the row\'s combination', 'Alt+F4', [], 'Alt+F4'],
    ['two main keys in press order', '', ['+Shift', '+Shift B', '+Shift B A', '-Shift A', '-'], 'Shift+B+A'],
  ];
  it.each(cases)('%s', (_name, start, events, candidate) => {
    expect(run(start, events).candidate).toBe(candidate);
  });

  it('marks an unsupported key until a chord with a main key is pressed or taken', () => {
    let state = run('', ['!+']);
    expect(state.unsupported).toBe(true);
    expect(state.candidate).toBe('');
    state = chord_step(state, ev('+Ctrl'));
    expect(state.unsupported).toBe(true); // a modifier alone does not clear it
    state = chord_step(state, ev('+Ctrl K'));
    expect(state.unsupported).toBe(false);
    state = chord_step(run('', ['+Ctrl', '!+Ctrl']), ev('-'));
    expect(state).toMatchObject({ candidate: 'Ctrl', unsupported: false });
  });

  it('a taken chord is not taken again by later releases', () => {
    // A media key pressed and let go while Ctrl is still held: the note stays.
    const state = run('', ['+Ctrl', '+Ctrl A', '-Ctrl', '!+Ctrl', '-Ctrl']);
    expect(state).toMatchObject({ candidate: 'Ctrl+A', committed: true, unsupported: true });
    // Cleared after the take: a further release does not bring it back.
    const cleared = chord_step({ ...run('', ['+Ctrl', '+Ctrl Shift', '+Ctrl Shift A', '-Ctrl Shift']), candidate: '' }, ev('-Ctrl'));
    expect(cleared.candidate).toBe('');
  });

  it('shows the live chord while held, the candidate once taken', () => {
    let state = run('Ctrl+Q', ['+Ctrl', '+Ctrl A']);
    expect(shown_combination(state)).toBe('Ctrl+A');
    state = chord_step(state, ev('-Ctrl'));
    expect(state.committed).toBe(true);
    expect(shown_combination(state)).toBe('Ctrl+A');
    state = chord_step(state, ev('-'));
    expect(shown_combination(state)).toBe('Ctrl+A');
    expect(shown_combination(initial_chord_state(''))).toBe('');
  });

  it('tells a lone Escape from Escape in a chord', () => {
    expect(is_lone_escape(ev('+Esc'))).toBe(true);
    expect(is_lone_escape(ev('-Esc'))).toBe(false);
    expect(is_lone_escape(ev('+Win Esc'))).toBe(false);
    expect(is_lone_escape(ev('+A Esc'))).toBe(false);
  });

  it('reads the program\'s payloads and refuses malformed ones', () => {
    expect(parse_capture_payload({ modifiers: 'Ctrl', keys: ['A'], down: true, unsupported: false })).toEqual({
      modifiers: 'Ctrl',
      keys: ['A'],
      down: true,
      unsupported: false,
    });
    for (const bad of [null, 'x', { modifiers: 1, keys: [], down: true }, { modifiers: '', keys: [1], down: true }, { modifiers: '', keys: [] }]) {
      expect(parse_capture_payload(bad)).toBeNull();
    }
  });
});

describe('combination tests', () => {
  const cases: Array<[string, number, boolean, boolean]> = [
    // text, main keys, needs_hook, modifier-only
    ['Ctrl+Q', 1, false, false],
    ['Q', 1, false, false],
    ['Win+Esc', 1, false, false],
    ['Ctrl', 0, true, true],
    ['Ctrl+Shift', 0, true, true],
    ['Ctrl+A+B', 2, true, false],
    ['', 0, true, false],
    ['OEM_PLUS', 1, false, false],
  ];
  it.each(cases)('%s', (text, keys, hook, modOnly) => {
    expect(main_key_count(text)).toBe(keys);
    expect(needs_hook(text)).toBe(hook);
    expect(is_modifier_only(text)).toBe(modOnly);
  });

  it('orders modifiers and keeps keys in press order', () => {
    expect(combo_parts('Win+Shift+B+Ctrl+A')).toEqual({ modifiers: ['Ctrl', 'Shift', 'Win'], keys: ['B', 'A'] });
  });
});
