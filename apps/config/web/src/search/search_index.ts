// The settings search: an index derived from the key names of the zh-CN
// text table (in table order), scoring and ranking of a query against the
// entries' wording in the page language.

import type { TabId } from '../store/state';
import { text_keys, translate, type TextKey } from '../texts';

export type EntryKind = 'page' | 'group' | 'setting';

export interface SearchEntry {
  kind: EntryKind;
  tab: TabId;
  label: TextKey;
  description: TextKey | null;
}

export interface SearchResult {
  entry: SearchEntry;
  label: string;
  description: string;
  page: string;
  score: number;
}

const AREA_TAB: Readonly<Record<string, TabId>> = {
  binding: 'binding',
  windowRules: 'binding',
  processRules: 'binding',
  whitelist: 'whitelist',
  hotkeys: 'hotkeys',
  hide: 'hide',
  power: 'power',
  notify: 'options',
  tray: 'options',
  options: 'options',
  about: 'about',
};

const TAB_IDS: readonly TabId[] = ['binding', 'whitelist', 'hotkeys', 'hide', 'power', 'options', 'about'];

export const KIND_WEIGHT: Readonly<Record<EntryKind, number>> = { page: 0, group: 1, setting: 2 };
export const RESULT_LIMIT = 8;

/** The index of a table's keys (in their order). */
export function build_search_index(keys: readonly string[]): SearchEntry[] {
  const known = new Set(keys);
  const entries: SearchEntry[] = [];
  for (const key of keys) {
    const parts = key.split('.');
    if (parts.length !== 2) continue;
    const [area, name] = parts;
    if (area === 'tab') {
      if ((TAB_IDS as readonly string[]).includes(name)) {
        entries.push({ kind: 'page', tab: name as TabId, label: key as TextKey, description: null });
      }
      continue;
    }
    if (!Object.hasOwn(AREA_TAB, area)) continue;
    const tab = AREA_TAB[area];
    if (name === 'card' || name.endsWith('Card')) {
      entries.push({ kind: 'group', tab, label: key as TextKey, description: null });
    } else if (known.has(`${key}Desc`)) {
      entries.push({ kind: 'setting', tab, label: key as TextKey, description: `${key}Desc` as TextKey });
    }
  }
  return entries;
}

let index: SearchEntry[] | null = null;

/** The page's index, built once. */
export function search_index(): SearchEntry[] {
  if (index === null) index = build_search_index(text_keys());
  return index;
}

/** Score of one entry's (lower-cased) texts for a lower-cased query; null when it does not match. */
export function score_entry(query: string, label: string, page: string, description: string, kind: EntryKind): number | null {
  let score: number;
  if (label === query) score = 0;
  else if (label.startsWith(query)) score = 10;
  else if (label.includes(query)) score = 20;
  else if (page.includes(query)) score = 30;
  else if (description.includes(query)) score = 40;
  else return null;
  return score + KIND_WEIGHT[kind];
}

export function search_settings(query: unknown, limit = RESULT_LIMIT, entries: readonly SearchEntry[] = search_index()): SearchResult[] {
  const q = String(query ?? '').trim().toLowerCase();
  if (q === '') return [];
  const results: SearchResult[] = [];
  for (const entry of entries) {
    const label = translate(entry.label);
    const description = entry.description ? translate(entry.description) : '';
    const page = translate(`tab.${entry.tab}` as TextKey);
    const score = score_entry(q, label.toLowerCase(), page.toLowerCase(), description.toLowerCase(), entry.kind);
    if (score !== null) results.push({ entry, label, description, page, score });
  }
  // Array sort is stable: equal entries keep index order.
  results.sort((a, b) => a.score - b.score || a.label.localeCompare(b.label));
  return results.slice(0, limit);
}
