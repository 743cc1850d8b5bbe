import { describe, expect, it } from 'vitest';
import { key_name, page_key_listener, PageKeyTracker } from '../../../src/hotkeys/key_listener';
import { dom_key, kev } from './keys';

describe('key_name', () => {
  const cases: Array<[string, string, string | null]> = [
    ['a', 'KeyA', 'A'],
    ['Z', 'KeyZ', 'Z'],
    ['7', 'Digit7', '7'],
    [';', 'Semicolon', 'OEM_1'],
    ['=', 'Equal', 'OEM_PLUS'],
    [',', 'Comma', 'OEM_COMMA'],
    ['-', 'Minus', 'OEM_MINUS'],
    ['.', 'Period', 'OEM_PERIOD'],
    ['/', 'Slash', 'OEM_2'],
    ['`', 'Backquote', 'OEM_3'],
    ['[', 'BracketLeft', 'OEM_4'],
    ['\\', 'Backslash', 'OEM_5'],
    [']', 'BracketRight', 'OEM_6'],
    ["'", 'Quote', 'OEM_7'],
    ['\\', 'IntlBackslash', 'OEM_102'],
    ['ContextMenu', 'ContextMenu', 'Apps'],
    ['*', 'NumpadMultiply', 'NumpadMultiply'],
    ['+', 'NumpadAdd', 'NumpadAdd'],
    ['-', 'NumpadSubtract', 'NumpadSubtract'],
    ['.', 'NumpadDecimal', 'NumpadDecimal'],
    ['/', 'NumpadDivide', 'NumpadDivide'],
    ['3', 'Numpad3', 'Numpad3'],
    ['End', 'Numpad1', 'Numpad1'],
    ['F1', 'F1', 'F1'],
    ['F24', 'F24', 'F24'],
    ['F25', 'F25', null],
    ['Escape', 'Escape', 'Esc'],
    [' ', 'Space', 'Space'],
    ['ArrowUp', 'ArrowUp', 'Up'],
    ['ArrowDown', 'ArrowDown', 'Down'],
    ['ArrowLeft', 'ArrowLeft', 'Left'],
    ['ArrowRight', 'ArrowRight', 'Right'],
    ['Enter', 'Enter', 'Enter'],
    ['Tab', 'Tab', 'Tab'],
    ['Backspace', 'Backspace', 'Backspace'],
    ['Delete', 'Delete', 'Delete'],
    ['Insert', 'Insert', 'Insert'],
    ['Home', 'Home', 'Home'],
    ['End', 'End', 'End'],
    ['PageUp', 'PageUp', 'PageUp'],
    ['PageDown', 'PageDown', 'PageDown'],
    ['MediaPlayPause', 'MediaPlayPause', null],
    ['AudioVolumeUp', 'AudioVolumeUp', null],
    ['CapsLock', 'CapsLock', null],
    ['é', 'Digit2', '2'], // a layout whose digit key gives a letter
    ['!', 'Digit1', '1'], // Shift+1
    ['ф', 'KeyA', 'A'], // a Cyrillic layout
    ['q', 'KeyA', 'Q'], // AZERTY: the character decides
  ];
  it.each(cases)('%s (%s) → %s', (key, code, name) => {
    expect(key_name({ key, code })).toBe(name);
  });
});

describe('the page\'s key listener', () => {
  it('tracks held keys and modifiers like the program\'s capture', () => {
    const t = new PageKeyTracker();
    expect(t.handle(kev('keydown', 'Control', 'ControlLeft', { ctrlKey: true }))).toEqual({
      modifiers: 'Ctrl',
      keys: [],
      down: true,
      unsupported: false,
    });
    expect(t.handle(kev('keydown', 'a', 'KeyA', { ctrlKey: true }))).toMatchObject({ modifiers: 'Ctrl', keys: ['A'] });
    expect(t.handle(kev('keydown', 'Meta', 'MetaLeft', { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true }))).toMatchObject({
      modifiers: 'Ctrl+Alt+Shift+Win',
      keys: ['A'],
    });
    expect(t.handle(kev('keyup', 'a', 'KeyA'))).toEqual({ modifiers: '', keys: [], down: false, unsupported: false });
  });

  it('holds at most four keys and ignores a fifth', () => {
    const t = new PageKeyTracker();
    for (const c of 'ABCD') t.handle(kev('keydown', c.toLowerCase(), `Key${c}`));
    expect(t.handle(kev('keydown', 'e', 'KeyE'))).toMatchObject({ keys: ['A', 'B', 'C', 'D'], down: true, unsupported: false });
    expect(t.handle(kev('keyup', 'e', 'KeyE'))).toMatchObject({ keys: ['A', 'B', 'C', 'D'] });
    expect(t.handle(kev('keyup', 'b', 'KeyB'))).toMatchObject({ keys: ['A', 'C', 'D'] });
    expect(t.handle(kev('keydown', 'a', 'KeyA'))).toMatchObject({ keys: ['A', 'C', 'D'] }); // repeat: no duplicate
  });

  it('marks a key-down without a name unsupported, its key-up not', () => {
    const t = new PageKeyTracker();
    expect(t.handle(kev('keydown', 'MediaPlayPause', 'MediaPlayPause'))).toMatchObject({ keys: [], unsupported: true });
    expect(t.handle(kev('keyup', 'MediaPlayPause', 'MediaPlayPause'))).toMatchObject({ keys: [], unsupported: false });
  });

  it('swallows every key event in the capture phase until removed', () => {
    const target = new EventTarget();
    const seen: unknown[] = [];
    let reachedOthers = 0;
    const remove = page_key_listener((e) => seen.push(e), target);
    target.addEventListener('keydown', () => reachedOthers++);
    const event = dom_key('keydown', 'q', 'KeyQ');
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(reachedOthers).toBe(0);
    expect(seen).toEqual([{ modifiers: '', keys: ['Q'], down: true, unsupported: false }]);
    remove();
    remove();
    target.dispatchEvent(dom_key('keydown', 'w', 'KeyW'));
    expect(seen).toHaveLength(1);
    expect(reachedOthers).toBe(1);
  });
});
