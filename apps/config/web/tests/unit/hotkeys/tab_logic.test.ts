import { describe, expect, it } from 'vitest';
import { corner_demo_steps } from '../../../src/hotkeys/corner_demo';
import { mouse_summary } from '../../../src/hotkeys/mouse';
import { translate } from '../../../src/texts';

const brief = (setting: Record<string, unknown>) =>
  corner_demo_steps(setting).map((s) => [s.pointer.x, s.pointer.y, s.hidden ? 'hidden' : 'shown', s.fast ? 'fast' : '', s.caption, s.ms]);

describe('corner demo', () => {
  it('with only the top-right corner and no corner restore: three steps', () => {
    expect(brief({ top_right_hide: true, allow_move_restore: false, corner_fast_only: false })).toEqual([
      [294, 26, 'shown', '', 'corner.reachNormal', 1100],
      [294, 26, 'hidden', '', 'corner.windowHidden', 1000],
      [160, 92, 'shown', '', 'corner.restoreByHotkey', 1100],
    ]);
  });

  it('with corner restore and fast flicks: five steps per corner, corners in their order', () => {
    const steps = brief({ bottom_right_hide: true, top_left_hide: true, allow_move_restore: true, corner_fast_only: true });
    expect(steps).toEqual([
      [26, 26, 'shown', 'fast', 'corner.reachFast', 1100],
      [26, 26, 'hidden', '', 'corner.windowHidden', 1000],
      [160, 92, 'hidden', '', 'corner.cursorLeft', 800],
      [26, 26, 'hidden', 'fast', 'corner.againFast', 1100],
      [26, 26, 'shown', '', 'corner.windowRestored', 1000],
      [294, 158, 'shown', 'fast', 'corner.reachFast', 1100],
      [294, 158, 'hidden', '', 'corner.windowHidden', 1000],
      [160, 92, 'hidden', '', 'corner.cursorLeft', 800],
      [294, 158, 'hidden', 'fast', 'corner.againFast', 1100],
      [294, 158, 'shown', '', 'corner.windowRestored', 1000],
    ]);
    expect(corner_demo_steps({ bottom_left_hide: true })[0].corner).toBe('corner.bottomLeft');
  });

  it('no corner on: no steps', () => {
    expect(corner_demo_steps({ corner_fast_only: true, allow_move_restore: true })).toEqual([]);
  });
});

describe('mouse button summary', () => {
  const t = (key: Parameters<typeof translate>[0]) => translate(key);
  const cases: Array<[unknown, string]> = [
    [undefined, '未启用'],
    [{ enabled: false, clicks: 2, modifiers: 'Ctrl' }, '未启用'],
    [{ enabled: true, clicks: 1, modifiers: '' }, '单击'],
    [{ enabled: true, clicks: 2, modifiers: 'Ctrl+Shift' }, 'Ctrl+Shift + 双击'],
    [{ enabled: true, clicks: 7, modifiers: '' }, '三击'],
    [{ enabled: true, clicks: 0, modifiers: '' }, '单击'],
    [{ enabled: true, clicks: 'x', modifiers: null }, '单击'],
  ];
  it.each(cases)('%j → %s', (button, text) => {
    expect(mouse_summary(button as never, t)).toBe(text);
  });
});
