// The rules of the two rule tabs, apart from any component: which windows
// the list shows and how it groups them, a window rule's status, and how
// ticked windows become window, process and whitelist rules without
// duplicates.
//
// A rule is a regex rule when it carries `regex` as text (even empty);
// otherwise it is a plain rule.

import { translate } from '../texts';
import type { WindowInfo } from './state';

/** The title the native side gives a window without one. */
export const UNTITLED_MARKER = '无标题窗口';

export interface WindowRule {
  title: string;
  hwnd: number;
  process: string;
  PID: number;
  path: string;
  regex?: string;
  include_untitled: boolean;
  include_background: boolean;
}

export interface ProcessRule {
  process: string;
  path: string;
  regex?: string;
  by_name: boolean;
  include_untitled: boolean;
  include_background: boolean;
}

export interface WhitelistRule {
  process: string;
  path: string;
  regex?: string;
  by_name: boolean;
  ignore_hide: boolean;
  ignore_freeze: boolean;
  ignore_mute: boolean;
}

export type RuleStatus = 'regex' | 'live' | 'reacquired' | 'missing';

export interface WindowGroup {
  process: string;
  path: string;
  windows: WindowInfo[];
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function is_regex_rule(rule: { regex?: unknown } | null | undefined): boolean {
  return typeof rule?.regex === 'string';
}

export function is_untitled(title: unknown): boolean {
  const t = text(title);
  return t === '' || t === UNTITLED_MARKER;
}

/** The de-duplication key of a process or whitelist rule: its name or its path, lower-cased. */
export function rule_key(rule: { process?: unknown; path?: unknown; by_name?: unknown }): string {
  return (rule.by_name === true ? text(rule.process) : text(rule.path)).toLowerCase();
}

/** ".*" + the text with every regex metacharacter escaped + ".*". */
export function regex_seed(seed: string): string {
  return `.*${seed.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}.*`;
}

export function filter_windows(
  windows: readonly WindowInfo[],
  showBackground: boolean,
  showUntitled: boolean,
  search: string,
): WindowInfo[] {
  const needle = search.trim().toLowerCase();
  return windows.filter((w) => {
    if (!showBackground && w.visible === false) return false;
    if (!showUntitled && is_untitled(w.title)) return false;
    if (needle === '') return true;
    return [w.title, w.process, w.path].some((field) => text(field) !== '' && text(field).toLowerCase().includes(needle));
  });
}

const collator = new Intl.Collator('zh-CN');

/** Groups by process name (list order inside a group), groups sorted for zh-CN. */
export function group_by_process(
  windows: readonly WindowInfo[],
  unknown: string = translate('common.unknownProcess'),
): WindowGroup[] {
  const groups = new Map<string, WindowGroup>();
  for (const w of windows) {
    const name = text(w.process) || unknown;
    let group = groups.get(name);
    if (!group) {
      group = { process: name, path: text(w.path), windows: [] };
      groups.set(name, group);
    }
    group.windows.push(w);
  }
  return [...groups.values()].sort((a, b) => collator.compare(a.process, b.process));
}

/** How a window rule stands against the open windows (all of them, not the filtered list). */
export function rule_status(rule: WindowRule, available: readonly WindowInfo[]): RuleStatus {
  if (is_regex_rule(rule)) return 'regex';
  const path = text(rule.path);
  if (rule.hwnd !== 0 && available.some((w) => w.hwnd === rule.hwnd && (path === '' || path === text(w.path)))) {
    return 'live';
  }
  if (!is_untitled(rule.title)) {
    const process = text(rule.process);
    const found = available.some((w) => {
      if (w.title !== rule.title) return false;
      if (path !== '') return path === text(w.path);
      return process !== '' && process === text(w.process);
    });
    if (found) return 'reacquired';
  }
  return 'missing';
}

/** The ticked windows, taken from the open windows in list order. */
export function ticked_windows(available: readonly WindowInfo[], selection: readonly number[]): WindowInfo[] {
  const ticked = new Set(selection);
  return available.filter((w) => ticked.has(w.hwnd));
}

function covers(rule: WindowRule, w: WindowInfo): boolean {
  if (is_regex_rule(rule)) return false;
  if (rule.hwnd !== 0 && rule.hwnd === w.hwnd) return true;
  return text(rule.path) !== '' && rule.path === w.path && rule.title === w.title;
}

/** Appends a window rule for every window no plain rule covers yet. */
export function add_window_rules(rules: readonly WindowRule[], windows: readonly WindowInfo[]): WindowRule[] {
  const out = [...rules];
  for (const w of windows) {
    if (out.some((rule) => covers(rule, w))) continue;
    out.push({
      title: w.title,
      hwnd: w.hwnd,
      process: w.process,
      PID: w.PID,
      path: w.path,
      include_untitled: false,
      include_background: false,
    });
  }
  return out;
}

export interface AddedRules<T> {
  rules: T[];
  /** Ticked windows with neither a process name nor a path. */
  unidentified: number;
}

function add_keyed<T extends { process: string; path: string; by_name: boolean; regex?: string }>(
  rules: readonly T[],
  windows: readonly WindowInfo[],
  make: (w: WindowInfo) => T,
): AddedRules<T> {
  const out = [...rules];
  const keys = new Set(out.filter((rule) => !is_regex_rule(rule)).map(rule_key).filter((key) => key !== ''));
  let unidentified = 0;
  for (const w of windows) {
    if (text(w.process) === '' && text(w.path) === '') {
      unidentified++;
      continue;
    }
    const candidate = make(w);
    const key = rule_key(candidate);
    if (key === '' || keys.has(key)) continue;
    keys.add(key);
    out.push(candidate);
  }
  return { rules: out, unidentified };
}

/** One process rule per program (by path, or by name when the path is unknown). */
export function add_process_rules(rules: readonly ProcessRule[], windows: readonly WindowInfo[]): AddedRules<ProcessRule> {
  return add_keyed(rules, windows, (w) => ({
    process: text(w.process),
    path: text(w.path),
    by_name: text(w.path) === '',
    include_untitled: false,
    include_background: false,
  }));
}

/** One whitelist entry per program name. */
export function add_whitelist_entries(
  rules: readonly WhitelistRule[],
  windows: readonly WindowInfo[],
): AddedRules<WhitelistRule> {
  return add_keyed(rules, windows, (w) => ({
    process: text(w.process),
    path: text(w.path),
    by_name: true,
    ignore_hide: false,
    ignore_freeze: false,
    ignore_mute: false,
  }));
}

/** A title regex rule seeded from the first ticked window (or the fallback word). */
export function regex_window_rule(first: WindowInfo | undefined, fallback: string): WindowRule {
  const seed = first && !is_untitled(first.title) ? first.title : fallback;
  return {
    title: UNTITLED_MARKER,
    hwnd: 0,
    process: '',
    PID: 0,
    path: '',
    regex: regex_seed(seed),
    include_untitled: false,
    include_background: false,
  };
}

function process_seed(first: WindowInfo | undefined, fallback: string): string {
  return first && text(first.process) !== '' ? first.process : fallback;
}

export function regex_process_rule(first: WindowInfo | undefined, fallback: string): ProcessRule {
  return {
    process: '',
    path: '',
    regex: regex_seed(process_seed(first, fallback)),
    by_name: false,
    include_untitled: false,
    include_background: false,
  };
}

export function regex_whitelist_entry(first: WindowInfo | undefined, fallback: string): WhitelistRule {
  return {
    process: '',
    path: '',
    regex: regex_seed(process_seed(first, fallback)),
    by_name: true,
    ignore_hide: false,
    ignore_freeze: false,
    ignore_mute: false,
  };
}
