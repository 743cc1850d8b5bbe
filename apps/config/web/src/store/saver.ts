// Automatic saving: every change of the configuration is written through
// save_config shortly after the user stops editing, one save at a time, after
// a check of the rule patterns for breadth.
//
// A configuration too large for the last batch of a closing page is also
// written at once on every change, so that a browser that closes the window
// loses none of it. Such a save never opens the breadth warning (the user is
// typing): a rule list that holds a newly broad pattern nobody has been
// warned about is written as it was before, and the whole configuration,
// with its warning, follows after the pause.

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

type SaveKind = 'checked' | 'at_once';

let timer: ReturnType<typeof setTimeout> | null = null;
let flag = false;
let under_way: Promise<boolean> | null = null;
// The timer fired while a save was under way: start the next one when it ends.
let deferred = false;
let last_failed = false;
// A change of a large configuration waits for the save under way to be written at once.
let at_once_asked = false;
// Something was written at once, unchecked: the save after the pause still
// checks the patterns (marks, warning).
let check_due = false;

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

/** Writes what is pending at once, after the save under way (large configurations). */
function write_at_once(): void {
  at_once_asked = true;
  if (!under_way) void start_save('at_once');
}

function on_timer(): void {
  timer = null;
  if (!flag && !check_due) return;
  if (under_way) deferred = true;
  else void start_save('checked');
}

function start_save(kind: SaveKind = 'checked'): Promise<boolean> {
  flag = false;
  deferred = false;
  at_once_asked = false;
  if (kind === 'checked') check_due = false;
  const save = (kind === 'checked' ? run_save() : run_save_at_once()).catch(() => false);
  under_way = save;
  void save.then((ok) => {
    last_failed = !ok;
    if (under_way === save) under_way = null;
    if (deferred && (flag || check_due)) void start_save('checked');
    else if (at_once_asked && flag) void start_save('at_once');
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
 * From now on every change inside config asks for a save 600 ms later; while
 * the configuration is too large to go out with the last batch of a closing
 * page, it is also written at once (without the breadth warning, which waits
 * for the pause).
 */
export function enable_auto_save(): void {
  if (stop_watch) return;
  stop_watch = watch(
    () => settings_store.config,
    (config) => {
      schedule_save(SAVE_DELAY_MS);
      if (too_large_for_keepalive(config)) write_at_once();
    },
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

// The copy that the last save at once wrote whole, until the next checked
// save: when that one finds the same copy, it writes nothing again.
let written_at_once: string | null = null;

async function run_save(): Promise<boolean> {
  if (settings_store.config === null) return true;
  const copy = clamp_config(json_copy(settings_store.config));
  await check_regex_breadth(copy);
  const already_written = written_at_once !== null && written_at_once === JSON.stringify(copy);
  written_at_once = null;
  if (already_written) return true;
  return write(copy, true);
}

/**
 * A save at once of a large configuration: without the breadth warning. A
 * rule list holding a broad pattern that has not been warned about keeps
 * what was last written, and the rest waits for the save after the pause,
 * which warns first: a half-typed "." never hides every window.
 */
async function run_save_at_once(): Promise<boolean> {
  if (settings_store.config === null) return true;
  const copy = clamp_config(json_copy(settings_store.config));
  check_due = true;
  const held = new Set((await assess_breadth(copy)).to_warn.map((e) => e.pattern));
  const out = held.size === 0 ? copy : lists_in_effect(json_copy(copy), held, baseline);
  // Whole: nothing held back (a held pattern may already be in effect).
  const whole = out !== null && (out === copy || JSON.stringify(out) === JSON.stringify(copy));
  if (!whole) flag = true;
  if (out === null || (!whole && JSON.stringify(out) === JSON.stringify(baseline))) return true;
  // A failure is reported by the save after the pause, which writes it all again.
  const ok = await write(out, false);
  if (!ok) flag = true;
  written_at_once = ok && whole ? JSON.stringify(copy) : null;
  return ok;
}

const LIST_KEY: Readonly<Record<RuleKind, string>> = {
  window: 'window_rules',
  process: 'process_rules',
  whitelist: 'whitelist',
};

/**
 * The copy with each rule list that holds one of the held patterns put back
 * as last written (null without a record of that).
 */
function lists_in_effect(copy: Config, held: ReadonlySet<string>, written: Config | null): Config | null {
  if (written === null) return null;
  const kinds = new Set(collect_rule_patterns(copy).filter((e) => held.has(e.pattern)).map((e) => e.kind));
  for (const kind of kinds) {
    const key = LIST_KEY[kind];
    if (key in written) copy[key] = json_copy(written[key]);
    else delete copy[key];
  }
  return copy;
}

async function write(copy: Config, report: boolean): Promise<boolean> {
  settings_store.saving = true;
  try {
    await invoke_command('save_config', { config: copy });
    baseline = track_setting_changes(baseline, copy);
    return true;
  } catch (error) {
    // Once the link is gone for good its notice says that nothing is saved
    // any more; a report of each failed save would only repeat it.
    if (report && !(link_final() && link_failure(error))) open_error_report(translate('state.saveFailed'), error_text(error));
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

/**
 * The broad patterns of a configuration (not those the user chose to keep),
 * and of them the ones still to warn about (not yet dismissed). Asks
 * regex_breadth; its failure makes nothing broad.
 */
async function assess_breadth(config: Config): Promise<{ broad: BroadRegexEntry[]; to_warn: BroadRegexEntry[] }> {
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
  return { broad, to_warn: broad.filter((e) => !dismissed.has(e.pattern)) };
}

export async function check_regex_breadth(config: Config): Promise<void> {
  const { broad, to_warn } = await assess_breadth(config);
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
  at_once_asked = false;
  check_due = false;
  written_at_once = null;
  stop_watch?.();
  stop_watch = null;
  baseline = null;
  acknowledged.clear();
  dismissed.clear();
  release_held_save = null;
}
