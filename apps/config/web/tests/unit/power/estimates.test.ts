import { afterEach, describe, expect, it } from 'vitest';
import {
  format_bytes,
  format_co2,
  format_count,
  format_duration,
  format_energy,
  format_since,
  format_trees,
  power_estimates,
} from '../../../src/power/estimates';
import { read_stats, report_empty, zero_stats, type PowerStats } from '../../../src/power/stats';
import { set_page_language, translate } from '../../../src/texts';

const stats = (over: Partial<PowerStats>): PowerStats => ({ ...zero_stats(), ...over });

afterEach(() => {
  set_page_language('zh-CN');
});

describe('power_estimates', () => {
  it.each([
    ['1e6 s frozen', stats({ freeze_seconds: 1e6 }), 0.25, 0.1375, 2.5094],
    ['efficiency only', stats({ efficiency_seconds: 3.6e6 }), 0.35, 0.1925, 3.5131],
    ['both', stats({ freeze_seconds: 4e6, efficiency_seconds: 3.6e6 }), 1.35, 0.7425, 13.5506],
    ['negative and non-finite count as 0', stats({ freeze_seconds: -5, efficiency_seconds: Number.NaN }), 0, 0, 0],
    ['infinity counts as 0', stats({ freeze_seconds: Number.POSITIVE_INFINITY }), 0, 0, 0],
  ])('%s', (_, input, kwh, co2, trees) => {
    const e = power_estimates(input);
    expect(e.kwh).toBeCloseTo(kwh, 9);
    expect(e.co2_kg).toBeCloseTo(co2, 9);
    expect(e.tree_days).toBeCloseTo(trees, 3);
  });

  it('1e6 s shows 250 Wh, 138 g and 2.5 tree-days', () => {
    const e = power_estimates(stats({ freeze_seconds: 1e6 }));
    expect(format_energy(e.kwh, 'zh-CN')).toEqual({ value: '250', unit: 'Wh' });
    expect(format_co2(e.co2_kg, 'zh-CN')).toEqual({ value: '138', unit: 'g' });
    expect(format_trees(e.tree_days, 'zh-CN')).toBe('2.5');
  });
});

describe('formatters', () => {
  it.each([
    [0, '0.0', 'Wh'],
    [0.0052, '5.2', 'Wh'],
    [0.01, '10', 'Wh'],
    [0.2496, '250', 'Wh'],
    [1, '1.00', 'kWh'],
    [1234.567, '1,234.57', 'kWh'],
  ])('format_energy(%s kWh) = %s %s', (kwh, value, unit) => {
    expect(format_energy(kwh, 'en')).toEqual({ value, unit });
  });

  it.each([
    [0.0042, '4.2', 'g'],
    [0.1375, '138', 'g'],
    [0.999, '999', 'g'],
    [1, '1.0', 'kg'],
    [2543.21, '2,543.2', 'kg'],
  ])('format_co2(%s kg) = %s %s', (kg, value, unit) => {
    expect(format_co2(kg, 'en')).toEqual({ value, unit });
  });

  it.each([
    [0, '0'],
    [0.0234, '0.02'],
    [0.56, '0.6'],
    [2.509, '2.5'],
    [9.94, '9.9'],
    [12.5, '13'],
    [12345.4, '12,345'],
  ])('format_trees(%s) = %s', (days, text) => {
    expect(format_trees(days, 'en')).toBe(text);
  });

  it.each([
    [0, '0', 'B'],
    [1023, '1,023', 'B'],
    [1536, '1.5', 'KB'],
    [99.4 * 1024, '99.4', 'KB'],
    [150 * 1024 ** 2, '150', 'MB'],
    [46.2 * 1024 ** 3, '46.2', 'GB'],
    [3 * 1024 ** 6, '3,072', 'PB'],
  ])('format_bytes(%s) = %s %s', (bytes, value, unit) => {
    expect(format_bytes(bytes, 'en')).toEqual({ value, unit });
  });

  it.each([
    [0, '0', 'power.statsUnitSeconds'],
    [59, '59', 'power.statsUnitSeconds'],
    [60, '1.0', 'power.statsUnitMinutes'],
    [90, '1.5', 'power.statsUnitMinutes'],
    [1800, '30', 'power.statsUnitMinutes'],
    [3600, '1.0', 'power.statsUnitHours'],
    [999 * 3600, '999', 'power.statsUnitHours'],
    [3_600_000, '42', 'power.statsUnitDays'],
    [216_000, '60', 'power.statsUnitHours'],
    [3600 * 24 * 5000, '5,000', 'power.statsUnitDays'],
  ])('format_duration(%s s) = %s with %s', (seconds, value, unit) => {
    expect(format_duration(seconds, 'en')).toEqual({ value, unit: translate(unit) });
  });

  it('writes the units and dates of the page language', async () => {
    await set_page_language('en');
    expect(format_duration(59)).toEqual({ value: '59', unit: 's' });
    expect(format_count(12345)).toEqual({ value: '12,345', unit: 'times' });
    expect(format_since(Date.UTC(2026, 0, 5, 12) / 1000)).toBe('January 5, 2026');
    set_page_language('zh-CN');
    expect(format_duration(3_600_000)).toEqual({ value: '42', unit: '天' });
    expect(format_since(Date.UTC(2026, 0, 5, 12) / 1000)).toBe('2026年1月5日');
    expect(format_since(0)).toBeNull();
  });
});

describe('reading the statistics', () => {
  it('null gives the zero record; missing, null and non-numeric fields read as 0', () => {
    expect(read_stats(null)).toEqual(zero_stats());
    expect(read_stats({ freeze_count: 3, freeze_seconds: null, memory_freed_bytes: '7', extra: 1 })).toEqual(
      stats({ freeze_count: 3 }),
    );
  });

  it.each([
    [{}, true],
    [{ freeze_seconds: 50, efficiency_seconds: 9, since: 1 }, true],
    [{ freeze_count: 1 }, false],
    [{ efficiency_count: 1 }, false],
    [{ memory_freed_bytes: 1 }, false],
  ])('report_empty(%j) = %s', (over, empty) => {
    expect(report_empty(stats(over))).toBe(empty);
  });
});
