import { describe, expect, it } from 'vitest';
import { clamp_config, clamp_int } from '../../../src/store/clamp';
import { default_config } from '../../../src/backend/preview';

describe('clamp_int', () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [2.4999, 2],
    [-2.6, -3],
    [7, 7],
  ])('rounds %s to %s (halves upwards)', (value, expected) => {
    expect(clamp_int(value, -10, 10, 0)).toBe(expected);
  });

  it.each([[''], ['12'], [null], [undefined], [Infinity], [-Infinity], [NaN], [{}]])(
    'gives the default for %j',
    (value) => {
      expect(clamp_int(value, 1, 120, 5)).toBe(5);
    },
  );
});

describe('clamp_config', () => {
  const saved = (patch: (s: Record<string, any>) => void) => {
    const config = default_config() as Record<string, any>;
    patch(config.setting);
    return clamp_config(config).setting;
  };

  it.each([
    ['auto_hide_time', 0, 1],
    ['auto_hide_time', 500, 120],
    ['auto_hide_time', '', 5],
    ['auto_hide_time', 7.5, 8],
    ['log_retention_days', 0, 0],
    ['log_retention_days', 366, 365],
    ['log_retention_days', null, 7],
  ])('%s %j is saved as %j', (key, value, expected) => {
    expect(saved((s) => (s[key] = value))[key]).toBe(expected);
  });

  it.each([
    [149.5, 150],
    [1000.4, 1000],
    [20000, 1000],
    ['x', 350],
  ])('multi-click interval %j is saved as %j', (value, expected) => {
    expect(saved((s) => (s.mouse.multi_click_ms = value)).mouse.multi_click_ms).toBe(expected);
  });

  it('holds the clicks of every present mouse button within 1 to 3', () => {
    const s = saved((s) => {
      s.mouse.left.clicks = 0;
      s.mouse.middle.clicks = 4;
      s.mouse.right.clicks = 2.5;
      s.mouse.side1.clicks = 'two';
      delete s.mouse.side2;
    });
    expect([s.mouse.left.clicks, s.mouse.middle.clicks, s.mouse.right.clicks, s.mouse.side1.clicks]).toEqual([
      1, 3, 3, 1,
    ]);
    expect(s.mouse.side2).toBeUndefined();
  });

  it('leaves a configuration without a setting section, or without mouse, as it is', () => {
    expect(clamp_config({ hotkey: { hide_hotkey: 'Ctrl+Q' } })).toEqual({ hotkey: { hide_hotkey: 'Ctrl+Q' } });
    expect(clamp_config({ setting: { auto_hide_time: 0 } })).toEqual({
      setting: { auto_hide_time: 1, log_retention_days: 7 },
    });
  });
});
