// The page's current language and the text lookup. The language lives in a
// ref: a component whose render calls translate re-renders when it changes.
//
// Only the Simplified Chinese table is part of the page's main script: it is
// the language of the first frame, the fallback of the others and the key
// order of the search. The English and Traditional Chinese tables are files
// of their own, fetched when the page first needs them; a switch to such a
// language takes effect once its table is here, so translate stays
// synchronous and never meets a language without its table.

import { ref } from 'vue';
import { browser_language, resolve_page_language, type PageLanguage } from './language';
import { zh_CN, type TextKey, type TextTable } from './zh-CN';

const loaders: Readonly<Record<PageLanguage, () => Promise<TextTable>>> = {
  'zh-CN': () => Promise.resolve(zh_CN),
  en: () => import('./en').then((module) => module.en),
  'zh-TW': () => import('./zh-TW').then((module) => module.zh_TW),
};

const loaded: Partial<Record<PageLanguage, TextTable>> = { 'zh-CN': zh_CN };
const arriving = new Map<PageLanguage, Promise<TextTable>>();

// The table of a language: at once when it is here, else its file (one
// fetch for any number of callers; a failed fetch is tried again by the next
// call).
export function load_text_table(language: PageLanguage): Promise<TextTable> {
  const table = loaded[language];
  if (table) return Promise.resolve(table);
  let fetching = arriving.get(language);
  if (!fetching) {
    fetching = loaders[language]().then(
      (arrived) => {
        loaded[language] = arrived;
        arriving.delete(language);
        return arrived;
      },
      (error: unknown) => {
        arriving.delete(language);
        throw error;
      },
    );
    arriving.set(language, fetching);
  }
  return fetching;
}

// The key list in the zh-CN table's order: the same in every table.
export function text_keys(): TextKey[] {
  return Object.keys(zh_CN) as TextKey[];
}

// Until the configuration arrives the page speaks Simplified Chinese, as the
// index page declares.
const current = ref<PageLanguage>('zh-CN');
// The latest switch asked for: a switch whose table arrives after a later
// one was asked for changes nothing.
let latest_switch = 0;

export function page_language(): PageLanguage {
  return current.value;
}

function show_language(language: PageLanguage): void {
  current.value = language;
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

// Resolves a language setting ("auto", "zh-CN", "en", "zh-TW" or anything
// else) against the web view's language, makes it the page language and
// marks the document with it: at once when its table is here, else when its
// file has arrived (meanwhile the page stays in its former language).
// Answers the language in effect afterwards; rejects, changing nothing, when
// the table cannot be fetched.
export function set_page_language(
  setting: unknown,
  browser: string = browser_language(),
): Promise<PageLanguage> {
  const language = resolve_page_language(setting, browser);
  const ticket = ++latest_switch;
  if (loaded[language]) {
    show_language(language);
    return Promise.resolve(language);
  }
  return load_text_table(language).then(() => {
    if (ticket === latest_switch) show_language(language);
    return current.value;
  });
}

export type TextValues = Readonly<Record<string, unknown>>;

function lookup(table: Readonly<Record<string, string>> | undefined, key: string): string | undefined {
  return table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

function as_text(value: unknown): string {
  // A rejected command arrives as an Error; its message is the native text.
  if (value instanceof Error) return value.message;
  return String(value);
}

// The text of key in the page language, else in Simplified Chinese, else the
// key itself. With values, each {name} the record has is filled in; the
// others stay as written.
export function translate(key: TextKey | (string & {}), values?: TextValues): string {
  const text = lookup(loaded[current.value], key) ?? lookup(zh_CN, key) ?? key;
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? as_text(values[name]) : whole,
  );
}

export function is_text_key(key: string): key is TextKey {
  return lookup(zh_CN, key) !== undefined;
}
