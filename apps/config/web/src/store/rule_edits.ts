// The rule tabs' edits of the configuration: rules from the ticked windows
// (with the toasts that tell why nothing happened), regex rules seeded from
// the first ticked window, the editors' removal of rows, and the list's
// refresh button. The callers clear their selection afterwards.

import { translate } from '../texts';
import {
  add_process_rules,
  add_whitelist_entries,
  add_window_rules,
  regex_process_rule,
  regex_whitelist_entry,
  regex_window_rule,
  ticked_windows,
  type ProcessRule,
  type WhitelistRule,
  type WindowRule,
} from './rules';
import { settings_store, show_toast, type RuleKind } from './state';
import { refresh_windows } from './windows';

const LIST_KEY = { window: 'window_rules', process: 'process_rules', whitelist: 'whitelist' } as const;

function rules_of<T>(kind: RuleKind): T[] {
  const list = settings_store.config?.[LIST_KEY[kind]];
  return Array.isArray(list) ? (list as T[]) : [];
}

function set_rules(kind: RuleKind, rules: unknown[]): void {
  if (settings_store.config) settings_store.config[LIST_KEY[kind]] = rules;
}

export function add_selected_window_rules(selection: readonly number[]): void {
  const windows = ticked_windows(settings_store.available, selection);
  if (windows.length === 0) {
    show_toast(translate('binding.pickWindowsFirst'), true);
    return;
  }
  set_rules('window', add_window_rules(rules_of<WindowRule>('window'), windows));
}

function add_selected_keyed(kind: 'process' | 'whitelist', selection: readonly number[]): void {
  const windows = ticked_windows(settings_store.available, selection);
  if (windows.length === 0) {
    show_toast(translate(kind === 'process' ? 'binding.pickProcessesFirst' : 'whitelist.pickFirst'), true);
    return;
  }
  const added =
    kind === 'process'
      ? add_process_rules(rules_of<ProcessRule>('process'), windows)
      : add_whitelist_entries(rules_of<WhitelistRule>('whitelist'), windows);
  set_rules(kind, added.rules);
  if (added.unidentified > 0) show_toast(translate('binding.processUnidentified', { count: added.unidentified }), true);
}

export function add_selected_process_rules(selection: readonly number[]): void {
  add_selected_keyed('process', selection);
}

export function add_selected_whitelist_entries(selection: readonly number[]): void {
  add_selected_keyed('whitelist', selection);
}

/** Appends a regex rule seeded from the first ticked window; nothing ticked is no error. */
export function add_regex_rule(kind: RuleKind, selection: readonly number[]): void {
  const first = ticked_windows(settings_store.available, selection)[0];
  const rule =
    kind === 'window'
      ? regex_window_rule(first, translate('binding.regexSeedKeyword'))
      : kind === 'process'
        ? regex_process_rule(first, translate('binding.regexSeedProcess'))
        : regex_whitelist_entry(first, translate('binding.regexSeedProcess'));
  set_rules(kind, [...rules_of(kind), rule]);
}

/** Drops the given rows (indexes into the list) from one rule list. */
export function remove_rules(kind: RuleKind, rows: readonly number[]): void {
  const gone = new Set(rows);
  set_rules(kind, rules_of(kind).filter((_, i) => !gone.has(i)));
}

/** The rule tabs' refresh button: true when the list was refreshed (the toast is shown). */
export async function refresh_window_list(): Promise<boolean> {
  try {
    await refresh_windows();
  } catch {
    return false; // the list and the selection stay as they were
  }
  show_toast(translate('binding.windowsRefreshed'));
  return true;
}
