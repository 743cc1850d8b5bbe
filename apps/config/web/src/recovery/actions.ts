// The recovery tool's rules: which processes the ticked windows name, and
// how freezing is asked for.

import type { Config, WindowInfo } from '../store/state';

/** Process ids of the ticked windows, in list order, without 0 and each once. */
export function ticked_pids(windows: readonly WindowInfo[], selection: readonly number[]): number[] {
  const ticked = new Set(selection);
  const pids: number[] = [];
  for (const w of windows) {
    if (!ticked.has(w.hwnd)) continue;
    const pid = w.PID;
    if (typeof pid === 'number' && pid > 0 && !pids.includes(pid)) pids.push(pid);
  }
  return pids;
}

/** enhanced: the setting is on and pssuspend64.exe is present; scope: power_scope, else "self". */
export function freeze_options(config: Config | null, pssuspend: boolean): { enhanced: boolean; scope: string } {
  const setting = config?.setting;
  const section = typeof setting === 'object' && setting !== null && !Array.isArray(setting) ? setting : {};
  const scope = typeof section.power_scope === 'string' && section.power_scope !== '' ? section.power_scope : 'self';
  return { enhanced: section.enhanced_freeze === true && pssuspend, scope };
}
