// Bounds applied to the copy of the configuration that is saved; the page's
// own fields keep what the user typed.

import type { Config } from './state';

/**
 * A finite number rounded to the nearest integer (halves upwards: 2.5 → 3,
 * -2.5 → -2), anything else the default; then held within low and high.
 */
export function clamp_int(value: unknown, low: number, high: number, fallback: number): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : fallback;
  return Math.min(high, Math.max(low, n));
}

const MOUSE_BUTTONS = ['left', 'middle', 'right', 'side1', 'side2'] as const;

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Clamps the setting section of config in place and returns config. */
export function clamp_config<T extends Config | null | undefined>(config: T): T {
  if (!is_record(config)) return config;
  const setting = config.setting;
  if (!is_record(setting)) return config;
  setting.auto_hide_time = clamp_int(setting.auto_hide_time, 1, 120, 5);
  setting.log_retention_days = clamp_int(setting.log_retention_days, 0, 365, 7);
  const mouse = setting.mouse;
  if (is_record(mouse)) {
    mouse.multi_click_ms = clamp_int(mouse.multi_click_ms, 150, 1000, 350);
    for (const name of MOUSE_BUTTONS) {
      const button = mouse[name];
      if (is_record(button)) button.clicks = clamp_int(button.clicks, 1, 3, 1);
    }
  }
  return config;
}
