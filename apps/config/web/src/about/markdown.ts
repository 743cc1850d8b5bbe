// The small Markdown renderer for announcements and release notes. Its input
// comes from the update service, so its output is built to be safe as HTML:
// every character of the source is escaped before any markup is made, the
// only tags are the fixed ones written here, every attribute is
// double-quoted, nothing carries a style attribute, images are never shown
// as images, and a link is an anchor without href whose address sits in
// data-href (https:// or mailto: only, in a form the program's link check
// accepts); MarkdownView opens it through open_external, so the page itself
// never navigates.
//
// The text comes unasked (an announcement renders at start), so every step
// takes time in proportion to the text: no scan starts again from each
// character, and quotes nest at most QUOTE_DEPTH deep. MarkdownView also caps
// each source at MARKDOWN_SOURCE_LIMIT.

import { openable_address } from '../link_address';

const ENTITIES: Readonly<Record<number, string>> = {
  0x26: '&amp;',
  0x3c: '&lt;',
  0x3e: '&gt;',
  0x22: '&quot;',
  0x27: '&#39;',
};

// One pass over the text: a regular-expression replacement per character
// costs far more where the text holds many of them.
export function escape_html(text: string): string {
  let out = '';
  let last = 0;
  for (let i = 0; i < text.length; i += 1) {
    const entity = ENTITIES[text.charCodeAt(i)];
    if (entity === undefined) continue;
    out += text.slice(last, i) + entity;
    last = i + 1;
  }
  return last === 0 ? text : out + text.slice(last);
}

function unescape_html(html: string): string {
  return html
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

// Placeholders for finished tags: NUL, index, SOH. The source's own NUL and
// SOH characters are replaced first, so a placeholder can only be ours.
const OPEN = '\u0000';
const CLOSE = '\u0001';
const PLACEHOLDER = /\u0000(\d+)\u0001/g;

const LINK_PREFIX = /^(https:\/\/|mailto:)/i;
// An entity the escaping produced, cut off before its ";".
const CUT_ENTITY = /&(amp|lt|gt|quot|#39)$/;

function link_html(address: string, text: string): string {
  return `<a class="md-link" role="link" tabindex="0" data-href="${address}" title="${address}">${text}</a>`;
}

/**
 * An escaped address as the program's link check takes it (scheme in lower
 * case), escaped again; null when that check would refuse it.
 */
function openable(escaped: string): string | null {
  if (escaped.includes(OPEN)) return null;
  const address = openable_address(unescape_html(escaped));
  return address === null ? null : escape_html(address);
}

/** The address of a link mark's target, or null when it may not be linked. */
function link_target(target: string): string | null {
  const first = target.trim().split(/[ \t]+/)[0] ?? '';
  if (!LINK_PREFIX.test(first)) return null;
  return openable(first);
}

function split_trailing(url: string): [string, string] {
  let end = url.length;
  while (end > 0 && '.,;:!?)'.includes(url[end - 1])) {
    // Only the few characters before the ";" can make it an entity's end.
    if (url[end - 1] === ';' && CUT_ENTITY.test(url.slice(Math.max(0, end - 6), end - 1))) break;
    end -= 1;
  }
  return [url.slice(0, end), url.slice(end)];
}

// Text of a strong or emphasis mark: no blank at either end, no mark inside.
const MARKED = '([^\\s*_](?:[^*_]*[^\\s*_])?)';
const STRONG_STAR = new RegExp(`\\*\\*${MARKED}\\*\\*`, 'g');
const STRONG_LINE = new RegExp(`__${MARKED}__`, 'g');
const EM_STAR = new RegExp(`(^|[^*])\\*${MARKED}\\*`, 'g');
const EM_LINE = new RegExp(`(^|[^\\p{L}\\p{N}_])_${MARKED}_`, 'gu');

/** One line (or run of text) as inline HTML. */
export function render_inline(source: string): string {
  const tokens: string[] = [];
  const protect = (html: string): string => {
    tokens.push(html);
    return `${OPEN}${tokens.length - 1}${CLOSE}`;
  };
  let s = escape_html(source.replace(/[\u0000\u0001]/g, '\uFFFD'));

  s = s.replace(/(?<!`)(`+)([^`]+)\1(?!`)/g, (_m, _run: string, code: string) => protect(`<code>${code}</code>`));
  // A mark's text holds no "[" and its target no "[" or "(": a mark that does
  // not close is given up at the next one, so no stretch is scanned twice.
  s = s.replace(/!\[([^\][]*)\]\(([^)([]*)\)/g, (mark: string, alt: string, target: string) => {
    const address = link_target(target);
    return address === null ? mark : protect(link_html(address, alt !== '' ? alt : address));
  });
  s = s.replace(/\[([^\][]*)\]\(([^)([]*)\)/g, (mark: string, text: string, target: string) => {
    const address = link_target(target);
    return address === null ? mark : protect(link_html(address, text !== '' ? text : address));
  });
  s = s.replace(/(^|[ \t(])(https:\/\/[^\s\u0000\u0001]+)/g, (_m, before: string, url: string) => {
    const [address, rest] = split_trailing(url);
    if (address === 'https://' || openable(address) === null) return `${before}${url}`;
    return `${before}${protect(link_html(address, address))}${rest}`;
  });
  s = s.replace(STRONG_STAR, '<strong>$1</strong>').replace(STRONG_LINE, '<strong>$1</strong>');
  s = s.replace(EM_STAR, '$1<em>$2</em>').replace(EM_LINE, '$1<em>$2</em>');
  s = s.replace(/~~([^~]+)~~/g, '<del>$1</del>');

  // Tokens may hold earlier tokens (a code span inside a link's text).
  for (let pass = 0; pass <= tokens.length && s.includes(OPEN); pass += 1) {
    s = s.replace(PLACEHOLDER, (_m, index: string) => tokens[Number(index)] ?? '');
  }
  return s;
}

// ---- blocks -------------------------------------------------------------------

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*)$/;
const QUOTE = /^ {0,3}> ?/;
const ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+(.*)$/;
const TASK = /^\[([ xX])\][ \t]/;

const is_blank = (line: string): boolean => line.trim() === '';

// Quotes deeper than this are text: each level is one more pass over its lines.
export const QUOTE_DEPTH = 16;

function starts_block(line: string, depth: number): boolean {
  return (
    FENCE.test(line) ||
    RULE.test(line) ||
    HEADING.test(line) ||
    (depth < QUOTE_DEPTH && QUOTE.test(line)) ||
    ITEM.test(line)
  );
}

/** The heading's text without its trailing blanks, tabs and closing marks. */
function heading_text(text: string): string {
  let end = text.length;
  while (end > 0 && ' \t#'.includes(text[end - 1])) end -= 1;
  return text.slice(0, end);
}

interface Item {
  indent: number;
  ordered: boolean;
  number: number;
  lines: string[];
}

function indent_width(space: string): number {
  let width = 0;
  for (const c of space) width += c === '\t' ? 4 : 1;
  return width;
}

function item_html(item: Item): string {
  const [first, ...rest] = item.lines;
  const task = TASK.exec(first);
  const lines = task ? [first.slice(task[0].length), ...rest] : item.lines;
  const body = lines.map(render_inline).join('<br>');
  if (!task) return body;
  const checked = task[1] === ' ' ? '' : ' checked=""';
  return `<input class="md-task" type="checkbox" disabled=""${checked}> ${body}`;
}

/** One list from items[start]; returns its HTML and the index after it. */
function list_html(items: Item[], start: number): [string, number] {
  const first = items[start];
  const tag = first.ordered ? 'ol' : 'ul';
  let out = first.ordered && first.number > 1 ? `<ol start="${first.number}">` : `<${tag}>`;
  let open_item = false;
  let k = start;
  while (k < items.length) {
    const item = items[k];
    if (item.indent < first.indent) break;
    if (item.indent > first.indent) {
      const [nested, next] = list_html(items, k);
      if (!open_item) {
        out += '<li>';
        open_item = true;
      }
      out += nested;
      k = next;
      continue;
    }
    if (item.ordered !== first.ordered) break;
    if (open_item) out += '</li>';
    out += `<li>${item_html(item)}`;
    open_item = true;
    k += 1;
  }
  if (open_item) out += '</li>';
  return [`${out}</${tag}>`, k];
}

/** The list starting at lines[i]; returns its HTML and the next line. */
function lists_from(lines: string[], i: number): [string, number] {
  const items: Item[] = [];
  let k = i;
  while (k < lines.length) {
    const line = lines[k];
    if (is_blank(line)) {
      let next = k + 1;
      while (next < lines.length && is_blank(lines[next])) next += 1;
      if (next < lines.length && ITEM.test(lines[next])) {
        k = next;
        continue;
      }
      break;
    }
    const m = ITEM.exec(line);
    if (m && !RULE.test(line)) {
      const marker = m[2];
      const ordered = /^\d/.test(marker);
      items.push({
        indent: indent_width(m[1]),
        ordered,
        number: ordered ? Number.parseInt(marker, 10) : 0,
        lines: [m[3]],
      });
    } else if (/^[ \t]/.test(line) && items.length > 0) {
      items[items.length - 1].lines.push(line.trim());
    } else {
      break;
    }
    k += 1;
  }
  let out = '';
  let j = 0;
  while (j < items.length) {
    const [html, next] = list_html(items, j);
    out += html;
    j = next;
  }
  return [out, k];
}

function blocks_html(lines: string[], depth: number): string {
  let out = '';
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (is_blank(line)) {
      i += 1;
      continue;
    }
    const fence = FENCE.exec(line);
    if (fence) {
      const close = fence[1][0].repeat(3);
      const body: string[] = [];
      i += 1;
      while (i < lines.length && !lines[i].trim().startsWith(close)) body.push(lines[i++]);
      i += 1; // the closing fence, when there is one
      out += `<pre class="md-code"><code>${escape_html(body.join('\n'))}</code></pre>`;
      continue;
    }
    if (RULE.test(line)) {
      out += '<hr>';
      i += 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      const level = heading[1].length;
      out += `<h${level}>${render_inline(heading_text(heading[2]))}</h${level}>`;
      i += 1;
      continue;
    }
    if (depth < QUOTE_DEPTH && QUOTE.test(line)) {
      const inner: string[] = [];
      while (i < lines.length && !is_blank(lines[i])) inner.push(lines[i++].replace(QUOTE, ''));
      out += `<blockquote>${blocks_html(inner, depth + 1)}</blockquote>`;
      continue;
    }
    if (ITEM.test(line)) {
      const [html, next] = lists_from(lines, i);
      out += html;
      i = next;
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && !is_blank(lines[i]) && (para.length === 0 || !starts_block(lines[i], depth))) {
      para.push(render_inline(lines[i].trim()));
      i += 1;
    }
    out += `<p>${para.join('<br>')}</p>`;
  }
  return out;
}

/** Markdown source → HTML text (empty for an empty or missing source). */
export function markdown_render(source: string | null | undefined): string {
  if (typeof source !== 'string' || source === '') return '';
  return blocks_html(source.replace(/\r\n?/g, '\n').split('\n'), 0);
}

/** The most of a source that is rendered (UTF-16 code units). */
export const MARKDOWN_SOURCE_LIMIT = 64 * 1024;

/** The source cut at MARKDOWN_SOURCE_LIMIT and then ended with "…". */
export function cap_markdown_source(source: string | null | undefined): string {
  if (typeof source !== 'string') return '';
  if (source.length <= MARKDOWN_SOURCE_LIMIT) return source;
  let end = MARKDOWN_SOURCE_LIMIT;
  // Never keep half of a surrogate pair.
  const last = source.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${source.slice(0, end)}…`;
}
