// Two-way bindings between a control and one value of the configuration
// being edited (settings_store.config). Writing a value creates the sections
// on its way that the configuration lacks; the saver notices the change.

import { computed, type WritableComputedRef } from 'vue';
import { settings_store } from '../../store/state';

type Section = Record<string, unknown>;

const is_section = (value: unknown): value is Section => typeof value === 'object' && value !== null && !Array.isArray(value);

export function config_value(path: readonly string[]): unknown {
  let at: unknown = settings_store.config;
  for (const key of path) {
    if (!is_section(at)) return undefined;
    at = at[key];
  }
  return at;
}

export function set_config_value(path: readonly string[], value: unknown): void {
  const config = settings_store.config;
  if (config === null || path.length === 0) return;
  let at: Section = config;
  for (const key of path.slice(0, -1)) {
    if (!is_section(at[key])) at[key] = {};
    at = at[key] as Section;
  }
  at[path[path.length - 1]] = value;
}

/** A switch's binding: on exactly when the value is true. */
export function config_flag(...path: string[]): WritableComputedRef<boolean> {
  return computed({
    get: () => config_value(path) === true,
    set: (value: boolean) => set_config_value(path, value),
  });
}

/** A drop-down's binding: the value as the file holds it. */
export function config_choice<T = unknown>(...path: string[]): WritableComputedRef<T> {
  return computed({
    get: () => config_value(path) as T,
    set: (value: T) => set_config_value(path, value),
  });
}

/** Shorthands for the `setting` section. */
export const setting_flag = (key: string): WritableComputedRef<boolean> => config_flag('setting', key);
export const setting_choice = <T = unknown>(...path: string[]): WritableComputedRef<T> => config_choice<T>('setting', ...path);
