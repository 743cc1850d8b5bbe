// The open windows and the icon cache of the rule tabs. Only PNG data URLs
// are taken as icons: anything else could point the page elsewhere.

import { invoke_command } from '../backend';
import { settings_store, type WindowInfo } from './state';

const ICON_PREFIX = 'data:image/png;base64,';

/** Asks for the icons of the entries' program paths not yet in the cache. */
export async function load_window_icons(entries: ReadonlyArray<{ path?: unknown }>): Promise<void> {
  const paths = [
    ...new Set(
      entries
        .map((e) => e?.path)
        .filter((p): p is string => typeof p === 'string' && p !== '' && !(p in settings_store.icons)),
    ),
  ];
  if (paths.length === 0) return;
  let answer: Record<string, unknown>;
  try {
    answer = ((await invoke_command('window_icons', { paths })) ?? {}) as Record<string, unknown>;
  } catch {
    return; // asked again next time
  }
  for (const path of paths) {
    const icon = answer[path];
    settings_store.icons[path] = typeof icon === 'string' && icon.startsWith(ICON_PREFIX) ? icon : null;
  }
}

/** list_windows into available, then the icons (not awaited, failures ignored). */
export async function refresh_windows(): Promise<void> {
  const windows = (await invoke_command('list_windows')) as WindowInfo[];
  settings_store.available = Array.isArray(windows) ? windows : [];
  const config = settings_store.config;
  const rules = [
    ...(Array.isArray(config?.window_rules) ? config.window_rules : []),
    ...(Array.isArray(config?.process_rules) ? config.process_rules : []),
  ];
  void load_window_icons([...settings_store.available, ...rules]);
}
