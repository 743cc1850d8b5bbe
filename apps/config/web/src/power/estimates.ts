// What the efficiency report makes of the statistics: energy, CO₂ and
// tree-days, and how each figure is written.

import { page_language, translate } from '../texts';
import type { PowerStats } from './stats';

// Watts a frozen process is taken to spare, and one in efficiency mode.
const FREEZE_WATTS = 0.9;
const EFFICIENCY_WATTS = 0.35;
const CO2_KG_PER_KWH = 0.55;
// A tree absorbs about 20 kg of CO₂ a year.
const TREE_KG_PER_DAY = 20 / 365;

export interface Estimates {
  kwh: number;
  co2_kg: number;
  tree_days: number;
}

/** A value shown as number and unit side by side. */
export interface Measure {
  value: string;
  unit: string;
}

const positive = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) && x > 0 ? x : 0);

export function power_estimates(stats: PowerStats): Estimates {
  const kwh = (positive(stats.freeze_seconds) * FREEZE_WATTS + positive(stats.efficiency_seconds) * EFFICIENCY_WATTS) / 3_600_000;
  const co2_kg = kwh * CO2_KG_PER_KWH;
  return { kwh, co2_kg, tree_days: co2_kg / TREE_KG_PER_DAY };
}

/** value with exactly `decimals` fraction digits, grouped, in the given language. */
function number_text(value: number, decimals: number, locale: string): string {
  return new Intl.NumberFormat(locale, {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(value);
}

// Whole from 10 up, else one decimal.
const small_decimals = (value: number): number => (value >= 10 ? 0 : 1);

export function format_energy(kwh: number, locale: string = page_language()): Measure {
  if (kwh >= 1) return { value: number_text(kwh, 2, locale), unit: 'kWh' };
  const wh = kwh * 1000;
  return { value: number_text(wh, small_decimals(wh), locale), unit: 'Wh' };
}

export function format_co2(kg: number, locale: string = page_language()): Measure {
  if (kg >= 1) return { value: number_text(kg, 1, locale), unit: 'kg' };
  const g = kg * 1000;
  return { value: number_text(g, small_decimals(g), locale), unit: 'g' };
}

export function format_trees(days: number, locale: string = page_language()): string {
  if (days === 0) return '0';
  if (days < 1) return new Intl.NumberFormat(locale, { maximumSignificantDigits: 1 }).format(days);
  if (days < 10) return number_text(days, 1, locale);
  return number_text(days, 0, locale);
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const;

export function format_bytes(bytes: number, locale: string = page_language()): Measure {
  let value = positive(bytes);
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = unit === 0 || value >= 100 ? 0 : 1;
  return { value: number_text(value, decimals, locale), unit: BYTE_UNITS[unit] };
}

/** Seconds frozen as seconds, minutes, hours (up to 999) or days; the unit is the page's text. */
export function format_duration(seconds: number, locale: string = page_language()): Measure {
  const s = positive(seconds);
  if (s < 60) return { value: number_text(s, 0, locale), unit: translate('power.statsUnitSeconds') };
  const scaled = (value: number, key: string): Measure => ({
    value: number_text(value, small_decimals(value), locale),
    unit: translate(key),
  });
  const minutes = s / 60;
  if (minutes < 60) return scaled(minutes, 'power.statsUnitMinutes');
  const hours = s / 3600;
  if (hours <= 999) return scaled(hours, 'power.statsUnitHours');
  return scaled(hours / 24, 'power.statsUnitDays');
}

export function format_count(count: number, locale: string = page_language()): Measure {
  return { value: number_text(positive(count), 0, locale), unit: translate('power.statsUnitTimes') };
}

/** The date of a Unix time in seconds, or null for 0. */
export function format_since(seconds: number, locale: string = page_language()): string | null {
  if (!seconds) return null;
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long', day: 'numeric' }).format(
    new Date(seconds * 1000),
  );
}
