// Which of the three page languages a language setting or a browser
// language tag stands for.

export type PageLanguage = 'zh-CN' | 'en' | 'zh-TW';

// The choices of the language list after "auto", in this order.
export const page_languages: readonly PageLanguage[] = ['zh-CN', 'en', 'zh-TW'];

// Each language's name as shown in every language.
export const language_names: Readonly<Record<PageLanguage, string>> = {
  'zh-CN': '简体中文',
  en: 'English',
  'zh-TW': '繁體中文',
};

const traditional_marks = new Set(['hant', 'tw', 'hk', 'mo']);

// "zh_Hant_TW" → zh-TW, "zh-SG" → zh-CN, "en-GB" → en; null for a tag that
// names no page language (or none at all).
export function normalise_page_language(tag: unknown): PageLanguage | null {
  if (typeof tag !== 'string') return null;
  const parts = tag
    .trim()
    .replace(/_/g, '-')
    .toLowerCase()
    .split('-')
    .filter((part) => part !== '');
  if (parts.length === 0) return null;
  if (parts[0] === 'en') return 'en';
  if (parts[0] === 'zh') {
    return parts.slice(1).some((part) => traditional_marks.has(part)) ? 'zh-TW' : 'zh-CN';
  }
  return null;
}

// The configured setting wins unless it is "auto" or names no page
// language; then the browser's language; then Simplified Chinese.
export function resolve_page_language(setting: unknown, browser_language: unknown): PageLanguage {
  const wanted = typeof setting === 'string' ? setting.trim().toLowerCase() : '';
  if (wanted !== 'auto') {
    const chosen = normalise_page_language(setting);
    if (chosen) return chosen;
  }
  return normalise_page_language(browser_language) ?? 'zh-CN';
}

// The web view's own language, read afresh each time.
export function browser_language(): string {
  return typeof navigator !== 'undefined' && typeof navigator.language === 'string' ? navigator.language : '';
}
