// Automatic saving: every change of the configuration is written through
// save_config shortly after the user stops editing, one save at a time, after
// a check of the rule patterns for breadth.

import { watch, type WatchStopHandle } from 'vue';
import { error_text, invoke_command, link_failure } from '../backend';
import { translate } from '../texts';
import { track_setting_changes } from './analytics';
import { clamp_config } from './clamp';
import { link_final } from './link';
import {
  json_copy,
  open_error_report,
  settings_store,
  type BroadRegexEntry,
  type Config,
  type RuleKind,
} from './state';

export const SAVE_DELAY_MS = 600;
export const BROAD_THRESHOLD = 100;
export const BREADTH_SAMPLES = 200;

// ---- scheduler --------------------------------------------------------------

let timer: ReturnType<typeof setTimeout> | null = null;
let flag = false;
let under_way: Promise<boolean> | null = null;
// The timer fired while a save was under way: start the next one when it ends.
let deferred = false;
let last_failed = false;

export const save_scheduler = {
  /** A save has been asked for and not yet started, or one is under way. */
  get dirty(): boolean {
    return flag || under_way !== null;
  },
  /** The last save that ran failed. */
  get failed(): boolean {
    return last_failed;
  },
};

/** Asks for a save delay ms from now (600 ms when not given). */
export function schedule_save(delay: number = SAVE_DELAY_MS): void {
  flag = true;
  deferred = false;
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(on_timer, delay);
}

function on_timer(): void {
  timer = null;
  if (!flag) return;
  if (under_way) deferred = true;
  else void start_save();
}

function start_save(): Promise<boolean> {
  flag = false;
  deferred = false;
  const save = run_save().catch(() => false);
  under_way = save;
  void save.then((ok) => {
    last_failed = !ok;
    if (under_way === save) under_way = null;
    if (deferred && flag) void start_save();
    deferred = false;
  });
  return save;
}

/**
 * Saves what is pending now and waits for it; the result of the last save
 * waited for (true when there was nothing to do).
 */
export async function flush_saves(): Promise<boolean> {
  let result = true;
  while (flag || under_way) {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    result = await (under_way ?? start_save());
  }
  return result;
}

/** Starts the pending save at once (the page is being hidden). */
export function save_now(): void {
  if (!flag) return;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  if (under_way) deferred = true;
  else void start_save();
}

// ---- the change watch -------------------------------------------------------

let stop_watch: WatchStopHandle | null = null;

/** Chromium refuses keepalive bodies beyond 64 KiB. */
export const KEEPALIVE_LIMIT = 64 * 1024;
// Room in the last keepalive batch for its envelope and the analytics flush.
const KEEPALIVE_ENVELOPE = 256;

/**
 * Whether the configuration is too large for the keepalive batch that a
 * closing page sends: then only a save made before the close keeps an edit.
 */
export function too_large_for_keepalive(config: Config | null): boolean {
  if (config === null) return false;
  return new TextEncoder().encode(JSON.stringify(config)).length + KEEPALIVE_ENVELOPE > KEEPALIVE_LIMIT;
}

/**
 * From now on every change inside config asks for a save 600 ms later, or at
 * once while the configuration is too large to go out with the last batch
 * of a closing page.
 */
export function enable_auto_save(): void {
  if (stop_watch) return;
  stop_watch = watch(
    () => settings_store.config,
    (config) => schedule_save(too_large_for_keepalive(config) ? 0 : SAVE_DELAY_MS),
    { deep: true },
  );
}

// ---- the baseline for setting_changed ---------------------------------------

let baseline: Config | null = null;

/** The loaded configuration becomes the comparison base (clamped, so a value
 * only the clamp changes is no change). */
export function set_save_baseline(config: Config | null): void {
  baseline = config === null ? null : clamp_config(json_copy(config));
}

// ---- one save ---------------------------------------------------------------

async function run_save(): Promise<boolean> {
  if (settings_store.config === null) return true;
  const copy = clamp_config(json_copy(settings_store.config));
  await check_regex_breadth(copy);
  settings_store.saving = true;
  try {
    await invoke_command('save_config', { config: copy });
    baseline = track_setting_changes(baseline, copy);
    return true;
  } catch (error) {
    // Once the link is gone for good its notice says that nothing is saved
    // any more; a report of each failed save would only repeat it.
    if (!(link_final() && link_failure(error))) open_error_report(translate('state.saveFailed'), error_text(error));
    return false;
  } finally {
    settings_store.saving = false;
  }
}

// ---- breadth of rule patterns -----------------------------------------------

export interface RulePattern {
  kind: RuleKind;
  index: number;
  pattern: string;
}

/** The non-empty regex of every window rule, process rule and whitelist entry. */
export function collect_rule_patterns(config: Config): RulePattern[] {
  const out: RulePattern[] = [];
  const lists: Array<[RuleKind, unknown]> = [
    ['window', config.window_rules],
    ['process', config.process_rules],
    ['whitelist', config.whitelist],
  ];
  for (const [kind, list] of lists) {
    if (!Array.isArray(list)) continue;
    list.forEach((entry: unknown, index) => {
      const regex = (entry as { regex?: unknown } | null)?.regex;
      if (typeof regex === 'string' && regex !== '') out.push({ kind, index, pattern: regex });
    });
  }
  return out;
}

// Kept for this page load only.
const acknowledged = new Set<string>();
const dismissed = new Set<string>();
let release_held_save: (() => void) | null = null;

export async function check_regex_breadth(config: Config): Promise<void> {
  const entries = collect_rule_patterns(config);
  const distinct = [...new Set(entries.map((e) => e.pattern))];
  let answer: unknown = null;
  if (distinct.length > 0) {
    try {
      answer = await invoke_command('regex_breadth', { patterns: distinct });
    } catch {
      answer = null;
    }
  }
  const hits = new Map<string, number>();
  if (Array.isArray(answer)) {
    distinct.forEach((pattern, i) => {
      const n = answer[i];
      if (typeof n === 'number' && n > BROAD_THRESHOLD) hits.set(pattern, n);
    });
  }
  const broad: BroadRegexEntry[] = [];
  const seen = new Set<string>();
  for (const entry of entries) {
    const n = hits.get(entry.pattern);
    if (n === undefined || acknowledged.has(entry.pattern) || seen.has(entry.pattern)) continue;
    seen.add(entry.pattern);
    broad.push({ kind: entry.kind, pattern: entry.pattern, hits: n });
  }
  const to_warn = broad.filter((e) => !dismissed.has(e.pattern));
  settings_store.broadPatterns = new Set(broad.map((e) => e.pattern));
  if (to_warn.length === 0) return;
  await new Promise<void>((resolve) => {
    // Only one save runs at a time, so at most one waits here.
    release_held_save?.();
    release_held_save = resolve;
    settings_store.broadRegex = to_warn;
  });
}

function close_warning(): void {
  settings_store.broadRegex = null;
  const release = release_held_save;
  release_held_save = null;
  release?.();
}

/** "Save anyway": never warn about or mark these patterns again in this run. */
export function keep_broad_patterns(): void {
  const warned = settings_store.broadRegex ?? [];
  const marks = new Set(settings_store.broadPatterns);
  for (const entry of warned) {
    acknowledged.add(entry.pattern);
    marks.delete(entry.pattern);
  }
  settings_store.broadPatterns = marks;
  close_warning();
}

/** "Got it", the close button, Escape or the backdrop: keep the marks, warn no more. */
export function dismiss_broad_warning(): void {
  for (const entry of settings_store.broadRegex ?? []) dismissed.add(entry.pattern);
  close_warning();
}

/** Back to the state of a fresh page (tests). */
export function reset_saver(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  flag = false;
  under_way = null;
  deferred = false;
  last_failed = false;
  stop_watch?.();
  stop_watch = null;
  baseline = null;
  acknowledged.clear();
  dismissed.clear();
  release_held_save = null;
}
