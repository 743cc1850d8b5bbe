// Page texts and the page language.
//
//   translate(key, values?)        text of a key in the page language (then
//                                  zh-CN, then the key itself); fills {name}
//                                  placeholders the values record carries
//   page_language()                current page language: 'zh-CN' | 'en' | 'zh-TW'
//                                  (reads a ref: renders and watch(page_language, …)
//                                  follow it)
//   set_page_language(setting, browser?)
//                                  resolve a `language` setting against the web
//                                  view's language, switch every text, set
//                                  <html lang>, once the language's table is
//                                  here (at once when it is); → Promise of the
//                                  language in effect
//   load_text_table(language)      → Promise of a language's table (en and zh-TW
//                                  are files of their own, fetched on first need)
//   resolve_page_language(setting, browser_language)
//   normalise_page_language(tag)   tag → PageLanguage | null
//   browser_language()             the web view's language (navigator.language)
//   language_names                 { 'zh-CN': 简体中文, en: English, 'zh-TW': 繁體中文 }
//   page_languages                 ['zh-CN', 'en', 'zh-TW'] (list order after "auto")
//   text_keys()                    every key in zh-CN table order (the search order)
//   is_text_key(key)               whether key is in the tables
//   types: PageLanguage, TextKey, TextTable, TextValues

export {
  translate,
  page_language,
  set_page_language,
  load_text_table,
  text_keys,
  is_text_key,
  type TextValues,
} from './translate';
export {
  resolve_page_language,
  normalise_page_language,
  browser_language,
  language_names,
  page_languages,
  type PageLanguage,
} from './language';
export type { TextKey, TextTable } from './zh-CN';
