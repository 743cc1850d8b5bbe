import { describe, expect, it } from 'vitest';
import { markdown_render, render_inline } from '../../../src/about/markdown';
import { format_date, pick_download_url } from '../../../src/about/versions';
import type { Version } from '../../../src/store/state';

// Every tag the renderer may write, with the attributes it may carry.
const ALLOWED_TAG =
  /^<\/?(p|br|hr|h[1-6]|blockquote|ul|ol|li|pre|code|strong|em|del|a|input)((\s+(class|role|tabindex|data-href|title|start|type|disabled|checked)="[^"]*")*)\s*>$/;

function tags_of(html: string): string[] {
  return html.match(/<[^>]*>/g) ?? [];
}

/** Every tag is one of ours, with double-quoted attributes, and no "<" hides in text. */
function expect_safe(html: string): void {
  for (const tag of tags_of(html)) expect(tag, html).toMatch(ALLOWED_TAG);
  expect(html.replace(/<[^>]*>/g, '')).not.toMatch(/[<>"]/);
  expect(html).not.toMatch(/<[^>]*\sstyle\s*=/i);
  for (const m of html.matchAll(/data-href="([^"]*)"/g)) expect(m[1]).toMatch(/^(https:\/\/|mailto:)/i);
}

/** A case of a table: the source renders to exactly this HTML, which is safe. */
function renders_as(_name: string, source: string, html: string): void {
  const out = markdown_render(source);
  expect(out).toBe(html);
  expect_safe(out);
}

/** The anchor the renderer writes for a link: its address (escaped as in the HTML) and its text. */
function link(address: string, text = address): string {
  return `<a class="md-link" role="link" tabindex="0" data-href="${address}" title="${address}">${text}</a>`;
}

// The program's link check (open_external), as it stands natively: one of
// three exact lower-case prefixes, and no control character or double quote.
function native_link_allowed(url: string): boolean {
  const prefixed = ['https://', 'mailto:', 'ms-settings:'].some((prefix) => url.startsWith(prefix));
  return prefixed && !/["\u0000-\u001f\u007f-\u009f]/.test(url);
}

/** The data-href values of rendered HTML as the browser reads them (entities decoded). */
function hrefs_of(html: string): string[] {
  const entities: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
  return [...html.matchAll(/data-href="([^"]*)"/g)].map((m) => m[1].replace(/&(amp|lt|gt|quot|#39);/g, (e) => entities[e]));
}

const HOSTILE_CASES: Array<[string, string, string]> = [
    ['script link stays text', '[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
    ['script link in upper case stays text', '[x](JAVASCRIPT:alert(1))', '<p>[x](JAVASCRIPT:alert(1))</p>'],
    ['data link stays text', '[x](data:text/html,hi)', '<p>[x](data:text/html,hi)</p>'],
    ['html image tag shows as text', '<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
    ['script tag shows as text', '<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['style attribute in source is text', '<b style="color:red">x</b>', '<p>&lt;b style=&quot;color:red&quot;&gt;x&lt;/b&gt;</p>'],
    [
      'image becomes a link, never an image',
      '![logo](https://a.example/x.png)',
      `<p>${link('https://a.example/x.png', 'logo')}</p>`,
    ],
    [
      'image without alternative text shows its address',
      '![](https://a.example/x.png)',
      `<p>${link('https://a.example/x.png')}</p>`,
    ],
    ['script image stays text', '![a](javascript:x)', '<p>![a](javascript:x)</p>'],
    [
      'trailing full stop stays outside a bare address',
      'See https://a.example/p.',
      `<p>See ${link('https://a.example/p')}.</p>`,
    ],
    [
      'bare address in parentheses',
      '(https://a.example/p)!',
      `<p>(${link('https://a.example/p')})!</p>`,
    ],
    ['bare address in upper case is not linked', 'HTTPS://A.EXAMPLE', '<p>HTTPS://A.EXAMPLE</p>'],
    ['bare plain-web address is not linked', 'http://a.example', '<p>http://a.example</p>'],
    [
      'upper-case link target is linked with its scheme in lower case',
      '[a](HTTPS://A.EXAMPLE)',
      `<p>${link('https://A.EXAMPLE', 'a')}</p>`,
    ],
    [
      'upper-case mail link is linked with its scheme in lower case',
      '[m](MAILTO:A@B.EXAMPLE)',
      `<p>${link('mailto:A@B.EXAMPLE', 'm')}</p>`,
    ],
    ['plain-web link target stays text', '[a](http://a.example)', '<p>[a](http://a.example)</p>'],
    ['plain-web image target stays text', '![a](http://a.example/x.png)', '<p>![a](http://a.example/x.png)</p>'],
    ['control character in a target stays text', '[a](https://a.example/\u0007x)', '<p>[a](https://a.example/\u0007x)</p>'],
    ['C1 control character in a bare address stays text', 'https://a.example/\u0085x', '<p>https://a.example/\u0085x</p>'],
    [
      'mail link',
      '[mail](mailto:a@b.example)',
      `<p>${link('mailto:a@b.example', 'mail')}</p>`,
    ],
    [
      'single quote in link text and address stays inside the double quotes',
      "[it's](https://a.example/'onmouseover='x)",
      `<p>${link('https://a.example/&#39;onmouseover=&#39;x', 'it&#39;s')}</p>`,
    ],
    [
      'double quote in a target: not a link the program would refuse, and no attribute closed',
      '[a](https://a.example/"onmouseover="x)',
      '<p>[a](https://a.example/&quot;onmouseover=&quot;x)</p>',
    ],
    [
      'double quote in a bare address: not a link',
      'https://a.example/"onmouseover="x',
      '<p>https://a.example/&quot;onmouseover=&quot;x</p>',
    ],
    [
      'only the first word of a target is the address',
      '[a](https://a.example "title")',
      `<p>${link('https://a.example', 'a')}</p>`,
    ],
    [
      'escaped query keeps its entity at the end',
      "https://a.example/?a=1&b='>",
      `<p>${link('https://a.example/?a=1&amp;b=&#39;&gt;')}</p>`,
    ],
    ['code keeps markup as text', 'run `<b>**x**</b>` now', '<p>run <code>&lt;b&gt;**x**&lt;/b&gt;</code> now</p>'],
    ['address inside code is not linked', '`https://a.example`', '<p><code>https://a.example</code></p>'],
    ['placeholder characters of the source are neutralised', 'a\u00000\u0001b', '<p>a\uFFFD0\uFFFDb</p>'],
    ['strong, emphasis, strike', '**b** *i* _j_ ~~s~~', '<p><strong>b</strong> <em>i</em> <em>j</em> <del>s</del></p>'],
    ['underscores inside a word are not emphasis', 'snake_case_name', '<p>snake_case_name</p>'],
    ['marks around blanks are not emphasis', 'a * not * and ** no **', '<p>a * not * and ** no **</p>'],
];

// A mixture of everything the renderer must not pass through.
const HOSTILE_MIXTURE = [
  '# <svg onload=alert(1)>',
  '> [x](javascript:alert(1)) ![y](https://e.example/"><img src=x>)',
  '- [ ] <iframe src="https://e.example">',
  '  - `</code><script>` **<b>**',
  '```',
  '</pre><script>alert(1)</script>',
  '```',
  "https://e.example/'\"><x> [z](mailto:a@b.example?subject=\"'><x>)",
  '<a href="https://e.example" style="x">a</a>',
  '[up](HTTPS://E.EXAMPLE/A) [m](Mailto:a@b.example) [c](https://e.example/\u0001x) https://e.example/\u009fx',
].join('\n');

describe('markdown_render: hostile and tricky input', () => {
  it.each(HOSTILE_CASES)('%s', renders_as);

  it('every rendered link is one the program would open', () => {
    const hrefs = [...HOSTILE_CASES.map(([, source]) => source), HOSTILE_MIXTURE].flatMap((source) =>
      hrefs_of(markdown_render(source)),
    );
    expect(hrefs.length).toBeGreaterThan(10);
    for (const href of hrefs) expect(native_link_allowed(href), href).toBe(true);
  });
});

describe('markdown_render: blocks', () => {
  it.each([
    ['empty source', '', ''],
    ['line breaks inside a paragraph, CR LF and CR', 'a\r\nb\rc\n\nd', '<p>a<br>b<br>c</p><p>d</p>'],
    ['heading with closing marks', '## Title ##', '<h2>Title</h2>'],
    ['seven marks are a paragraph', '####### x', '<p>####### x</p>'],
    ['rule', '- - -', '<hr>'],
    ['fenced code is escaped and keeps its lines', '```js\n<a href="x">\n  y\n```\nafter', '<pre class="md-code"><code>&lt;a href=&quot;x&quot;&gt;\n  y</code></pre><p>after</p>'],
    ['tilde fence runs to the end', '~~~\n**x**', '<pre class="md-code"><code>**x**</code></pre>'],
    ['quote rendered as blocks', '> # T\n> a\nb', '<blockquote><h1>T</h1><p>a<br>b</p></blockquote>'],
    ['list with continuation line', '- a\n  more\n- b', '<ul><li>a<br>more</li><li>b</li></ul>'],
    ['blank line between items keeps the list', '- a\n\n- b', '<ul><li>a</li><li>b</li></ul>'],
    ['ordered list with a start number', '3. a\n4) b', '<ol start="3"><li>a</li><li>b</li></ol>'],
    ['nested list inside the preceding item', '- a\n  - b\n  - c\n- d', '<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>'],
    ['tab counts as four blanks', '1. a\n\t- b', '<ol><li>a<ul><li>b</li></ul></li></ol>'],
    ['other kind at the same depth starts a sibling list', '- a\n1. b', '<ul><li>a</li></ul><ol><li>b</li></ol>'],
    [
      'task items',
      '- [x] done\n- [ ] open',
      '<ul><li><input class="md-task" type="checkbox" disabled="" checked=""> done</li><li><input class="md-task" type="checkbox" disabled=""> open</li></ul>',
    ],
    ['paragraph ends at a list', 'text\n- a', '<p>text</p><ul><li>a</li></ul>'],
  ])('%s', renders_as);

  it('a hostile mixture stays within the allowed tags and attributes', () => {
    const out = markdown_render(HOSTILE_MIXTURE);
    expect_safe(out);
    expect(out).not.toMatch(/<(img|svg|iframe|script|b)\b/i);
  });

  it('inline rendering of a link text holding code keeps both', () => {
    expect(render_inline('[`x`](https://a.example)')).toBe(
      link('https://a.example', '<code>x</code>'),
    );
  });
});

function version(over: Partial<Version>): Version {
  return {
    id: 'v',
    version: '3.3.0',
    comparable_version: '3.3.0',
    title: '',
    content: '',
    download_url: null,
    download_links: [],
    forced: false,
    is_latest: true,
    is_preview: false,
    is_milestone: false,
    is_deprecated: false,
    published_at: 0,
    ...over,
  };
}

describe('pick_download_url', () => {
  it.each([
    [
      'a secure link beats a plain-web "windows" one',
      version({
        download_links: [
          { url: 'http://d.example/win.zip', name: 'w', platform: 'windows' },
          { url: 'https://d.example/any.zip', name: 'a', platform: 'linux' },
        ],
        download_url: 'https://d.example/fallback',
      }),
      'https://d.example/any.zip',
    ],
    [
      'the first secure "windows" link, trimmed',
      version({
        download_links: [
          { url: 'https://d.example/a', name: 'a', platform: 'mac' },
          { url: '  HTTPS://d.example/w  ', name: 'w', platform: 'windows' },
        ],
      }),
      'https://d.example/w',
    ],
    [
      'a link the program would refuse does not count',
      version({
        download_links: [
          { url: 'https://d.example/"w', name: 'w', platform: 'windows' },
          { url: 'https://d.example/a', name: 'a', platform: 'mac' },
        ],
      }),
      'https://d.example/a',
    ],
    ['no counting link: download_url', version({ download_links: [{ url: 'ftp://x', name: '', platform: 'windows' }], download_url: ' https://d.example/u ' }), 'https://d.example/u'],
    ['nothing that counts', version({ download_url: 'javascript:alert(1)' }), ''],
    ['no version', null, ''],
  ])('%s', (_name, v, url) => {
    expect(pick_download_url(v)).toBe(url);
  });
});

describe('format_date', () => {
  it('seconds and milliseconds of one moment give the same date', () => {
    const seconds = 1_765_700_000;
    expect(format_date(seconds, 'en')).toBe(format_date(seconds * 1000, 'en'));
    expect(format_date(seconds, 'zh-CN')).toMatch(/^2025/);
  });

  it.each([[0], [null], [undefined], [Number.NaN]])('%s shows nothing', (time) => {
    expect(format_date(time as number, 'en')).toBe('');
  });
});
