// Anonymous usage events. The page sends them without looking at the
// consent; the settings program drops every event while collection is off.

import { invoke_command } from '../backend';
import { page_language } from '../texts';
import { refresh_status } from './core';
import { schedule_save } from './saver';
import { settings_store, type Config } from './state';

export type PageEvent =
  | 'features'
  | 'setting_changed'
  | 'core_action'
  | 'restore_tool_action'
  | 'update_checked'
  | 'update_download'
  | 'error_report'
  | 'analytics_consent';

export function track_page_event(event: PageEvent, props?: Record<string, unknown>): void {
  invoke_command('analytics_track', { event, props: props ?? null }).catch(() => undefined);
}

// ---- features -----------------------------------------------------------------

export interface FeaturesContext {
  locale: string;
  install: string;
  elevated: boolean;
  autostart: boolean;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Section = Record<string, any>;

function section(value: unknown): Section {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Section) : {};
}

const on = (value: unknown): boolean => value === true;
const count_on = (s: Section, keys: readonly string[]): number => keys.filter((k) => s[k] === true).length;

function combo(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? 'none' : text;
}

function rules(list: unknown): [number, number] {
  if (!Array.isArray(list)) return [0, 0];
  const with_regex = list.filter((r) => {
    const regex = section(r).regex;
    return typeof regex === 'string' && regex !== '';
  }).length;
  return [list.length, with_regex];
}

function text_or(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

const HOTKEYS = ['hide', 'close', 'hide_only', 'show_only', 'hide_foreground'] as const;

/** The properties of the "features" event, in their order. */
export function features_payload(config: Config, context: FeaturesContext): Record<string, unknown> {
  const S = section(config.setting);
  const H = section(config.hotkey);
  const mouse = section(S.mouse);
  const clicks = section(S.tray_clicks);
  const [window_rules, window_regex] = rules(config.window_rules);
  const [process_rules, process_regex] = rules(config.process_rules);
  const [whitelist, whitelist_regex] = rules(config.whitelist);
  const payload: Record<string, unknown> = {
    locale: context.locale,
    install: context.install,
    elevated: context.elevated,
    autostart: context.autostart,
    hide_current: on(S.hide_current),
    minimize_before: on(S.minimize_before_hide),
    send_before: on(S.send_before_hide),
    resume_media: on(S.resume_media_after_show),
    mute: on(S.mute_after_hide),
    hide_tray_icon: on(S.hide_icon_after_hide),
    hide_config_window: on(S.hide_config_after_hide),
    auto_hide: on(S.auto_hide_enabled),
    float_window: on(S.show_float_window),
    corners: count_on(S, ['top_left_hide', 'top_right_hide', 'bottom_left_hide', 'bottom_right_hide']),
    mouse_triggers: ['left', 'middle', 'right'].filter((b) => section(mouse[b]).enabled === true).length,
    hooks: count_on(H, HOTKEYS.map((x) => `${x}_hook`)),
    intercepts: count_on(H, HOTKEYS.map((x) => `${x}_intercept`)),
  };
  for (const x of HOTKEYS) payload[`combo_${x}`] = combo(H[`${x}_hotkey`]);
  Object.assign(payload, {
    window_rules,
    window_regex,
    process_rules,
    process_regex,
    whitelist,
    whitelist_regex,
    freeze: on(S.freeze_after_hide),
    enhanced_freeze: on(S.enhanced_freeze),
    whole_tree: false,
    trim_memory: on(S.trim_memory_after_freeze),
    freeze_scope: text_or(S.power_scope, 'self'),
    efficiency: on(S.efficiency_after_hide),
    efficiency_scope: text_or(S.efficiency_scope, 'self'),
    tray: on(S.tray_enabled),
    click_left: text_or(clicks.left, ''),
    click_double: text_or(clicks.double, ''),
    click_right: text_or(clicks.right, ''),
  });
  return payload;
}

export async function send_features_event(): Promise<void> {
  await refresh_status();
  const config = settings_store.config;
  if (config === null) return;
  track_page_event(
    'features',
    features_payload(config, {
      locale: page_language(),
      install: settings_store.dataLocation?.kind ?? 'unknown',
      elevated: settings_store.status.elevated === true,
      autostart: settings_store.autostart,
    }),
  );
}

// ---- setting_changed ----------------------------------------------------------

interface Tracked {
  path: readonly string[];
  group: string;
  item: string;
}

function build_tracked(): Tracked[] {
  const rows: Tracked[] = [];
  const add = (path: string, group: string, item: string) => rows.push({ path: path.split('.'), group, item });
  add('setting.hide_current', 'hide', 'hide_current');
  add('setting.minimize_before_hide', 'hide', 'minimize_before');
  add('setting.send_before_hide', 'hide', 'send_before');
  add('setting.resume_media_after_show', 'hide', 'resume_media');
  add('setting.mute_after_hide', 'hide', 'mute');
  add('setting.hide_icon_after_hide', 'hide', 'hide_tray_icon');
  add('setting.hide_config_after_hide', 'hide', 'hide_config_window');
  add('setting.auto_hide_enabled', 'hide', 'auto_hide');
  add('setting.auto_hide_time', 'hide', 'auto_hide_time');
  add('setting.show_float_window', 'hide', 'float_window');
  for (const x of HOTKEYS) {
    add(`hotkey.${x}_hotkey`, 'hotkey', x);
    add(`hotkey.${x}_hook`, 'hotkey', `${x}_hook`);
    add(`hotkey.${x}_intercept`, 'hotkey', `${x}_intercept`);
  }
  for (const b of ['left', 'middle', 'right']) {
    add(`setting.mouse.${b}.enabled`, 'mouse', b);
    add(`setting.mouse.${b}.clicks`, 'mouse', `${b}_clicks`);
    add(`setting.mouse.${b}.modifiers`, 'mouse', `${b}_modifiers`);
  }
  add('setting.mouse.allow_click_restore', 'mouse', 'click_restore');
  for (const c of ['top_left', 'top_right', 'bottom_left', 'bottom_right']) add(`setting.${c}_hide`, 'corner', c);
  add('setting.corner_fast_only', 'corner', 'fast_only');
  add('setting.allow_move_restore', 'corner', 'move_restore');
  add('setting.freeze_after_hide', 'power', 'freeze');
  add('setting.enhanced_freeze', 'power', 'enhanced_freeze');
  add('setting.trim_memory_after_freeze', 'power', 'trim_memory');
  add('setting.power_scope', 'power', 'freeze_scope');
  add('setting.efficiency_after_hide', 'power', 'efficiency');
  add('setting.efficiency_scope', 'power', 'efficiency_scope');
  add('setting.tray_enabled', 'tray', 'enabled');
  add('setting.tray_show_tooltip', 'tray', 'tooltip');
  add('setting.tray_clicks.left', 'tray', 'click_left');
  add('setting.tray_clicks.double', 'tray', 'click_double');
  add('setting.tray_clicks.right', 'tray', 'click_right');
  return rows;
}

/** The settings whose changes are reported, in report order. */
export const tracked_settings: readonly Tracked[] = build_tracked();

function value_at(root: unknown, path: readonly string[]): unknown {
  let node = root;
  for (const key of path) {
    if (typeof node !== 'object' || node === null) return undefined;
    node = (node as Record<string, unknown>)[key];
  }
  return node;
}

/**
 * Reports every tracked setting whose value differs between the last
 * successfully saved copy and the one just saved; the saved copy becomes the
 * new baseline.
 */
export function track_setting_changes(baseline: Config | null, saved: Config): Config {
  for (const row of tracked_settings) {
    const before = value_at(baseline, row.path);
    const after = value_at(saved, row.path);
    if (before !== after) track_page_event('setting_changed', { group: row.group, item: row.item, value: after });
  }
  return saved;
}

// ---- consent ------------------------------------------------------------------

/** The first-run question is open: a configuration is loaded and has no answer yet. */
export function consent_pending(): boolean {
  const config = settings_store.config;
  if (config === null) return false;
  const analytics = section(config.relvio).analytics;
  return analytics === null || analytics === undefined;
}

export type ConsentSource = 'first_run' | 'settings';

export async function answer_consent(granted: boolean, source: ConsentSource): Promise<void> {
  const config = settings_store.config;
  if (config === null) return;
  if (typeof config.relvio !== 'object' || config.relvio === null || Array.isArray(config.relvio)) {
    config.relvio = {};
  }
  const relvio = config.relvio as Section;
  relvio.analytics = granted;
  const first_grant = granted && relvio.analytics_consent_sent !== true;
  if (first_grant) relvio.analytics_consent_sent = true;
  schedule_save(0);
  try {
    await invoke_command('analytics_set_consent', { granted });
  } catch {
    return;
  }
  if (!granted) return;
  if (first_grant) track_page_event('analytics_consent', { source });
  if (source === 'first_run') await send_features_event();
}
