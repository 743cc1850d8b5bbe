// The page's current language and the text lookup. The language lives in a
// ref: a component whose render calls translate re-renders when it changes.

import { ref } from 'vue';
import { browser_language, resolve_page_language, type PageLanguage } from './language';
import { zh_CN, type TextKey, type TextTable } from './zh-CN';
import { en } from './en';
import { zh_TW } from './zh-TW';

export const text_tables: Readonly<Record<PageLanguage, TextTable>> = {
  'zh-CN': zh_CN,
  en,
  'zh-TW': zh_TW,
};

// Until the configuration arrives the page speaks Simplified Chinese, as the
// index page declares.
const current = ref<PageLanguage>('zh-CN');

export function page_language(): PageLanguage {
  return current.value;
}

// Resolves a language setting ("auto", "zh-CN", "en", "zh-TW" or anything
// else) against the web view's language, makes it the page language and
// marks the document with it. Returns the language now in effect.
export function set_page_language(
  setting: unknown,
  browser: string = browser_language(),
): PageLanguage {
  const language = resolve_page_language(setting, browser);
  current.value = language;
  if (typeof document !== 'undefined') document.documentElement.lang = language;
  return language;
}

export type TextValues = Readonly<Record<string, unknown>>;

function lookup(table: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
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
  const text =
    lookup(text_tables[current.value], key) ?? lookup(text_tables['zh-CN'], key) ?? key;
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? as_text(values[name]) : whole,
  );
}

export function is_text_key(key: string): key is TextKey {
  return lookup(zh_CN, key) !== undefined;
}
