import { describe, expect, it } from 'vitest';
import { cap_markdown_source, markdown_render, MARKDOWN_SOURCE_LIMIT } from '../../../src/about/markdown';

// Shapes of update-service text that once made the renderer rescan or
// recurse per character. Each is built for a size n (about n characters).
const HOSTILE: ReadonlyArray<[string, (n: number) => string]> = [
  ['open brackets', (n) => '['.repeat(n)],
  ['image marks without end', (n) => '!['.repeat(n / 2)],
  ['link marks with an open target', (n) => '[a]('.repeat(n / 4)],
  ['closed text, open target', (n) => '[a](b '.repeat(n / 6)],
  ['bracket then text', (n) => '[ab'.repeat(n / 3)],
  ['heading of trailing marks before text', (n) => `# a${' #'.repeat(n / 2)}x`],
  ['heading of blanks before text', (n) => `# a${' '.repeat(n)}x`],
  ['nested quote markers', (n) => '>'.repeat(n)],
  ['nested quote markers with blanks', (n) => '> '.repeat(n / 2)],
  ['quote lines', (n) => '> a\n'.repeat(n / 4)],
  ['backtick runs', (n) => '`a``'.repeat(n / 4)],
  ['strong marks without end', (n) => '**a '.repeat(n / 4)],
  ['emphasis marks without end', (n) => '_a '.repeat(n / 3)],
  ['strike marks without end', (n) => '~~a'.repeat(n / 3)],
  ['address with trailing semicolons', (n) => `https://a.example/${';'.repeat(n)}`],
  ['address with trailing entities', (n) => `https://a.example/${'&;'.repeat(n / 2)}`],
  ['many bare addresses', (n) => ' https://a'.repeat(n / 10)],
  ['rule-like dashes before text', (n) => `${'- '.repeat(n / 2)}x`],
  ['indentation before text', (n) => `${' '.repeat(n)}x`],
  ['list items', (n) => '- a\n'.repeat(n / 4)],
  ['fence without end', (n) => `\`\`\`\n${'a\n'.repeat(n / 2)}`],
];

function took(source: string): number {
  const start = performance.now();
  const html = markdown_render(source);
  const ms = performance.now() - start;
  expect(html).not.toBe('');
  return ms;
}

describe('markdown_render: time grows with the input, not its square', () => {
  const SMALL = 50_000;
  it.each(HOSTILE)('%s', (_name, shape) => {
    const small_source = shape(SMALL);
    const large_source = shape(SMALL * 10);
    // Warm up, so the first measurement does not pay for compilation.
    markdown_render(shape(2_000));
    // Best of three, the sizes taken in turn so that a busy moment of the
    // machine weighs on both.
    let small = Number.POSITIVE_INFINITY;
    let large = Number.POSITIVE_INFINITY;
    for (let run = 0; run < 3; run += 1) {
      small = Math.min(small, took(small_source));
      large = Math.min(large, took(large_source));
    }
    // A floor of 1 ms keeps timer resolution from deciding.
    expect(large, `small ${small.toFixed(2)} ms, large ${large.toFixed(2)} ms`).toBeLessThanOrEqual(40 * Math.max(small, 1));
  });
});

describe('cap_markdown_source', () => {
  it('leaves a source of the limit as it is', () => {
    const source = 'a'.repeat(MARKDOWN_SOURCE_LIMIT);
    expect(cap_markdown_source(source)).toBe(source);
  });

  it('cuts a longer source at the limit and ends it with an ellipsis', () => {
    const capped = cap_markdown_source('b'.repeat(MARKDOWN_SOURCE_LIMIT * 20));
    expect(capped).toBe(`${'b'.repeat(MARKDOWN_SOURCE_LIMIT)}…`);
  });

  it('never splits a character outside the basic plane', () => {
    const capped = cap_markdown_source(`${'c'.repeat(MARKDOWN_SOURCE_LIMIT - 1)}😀tail`);
    expect(capped).toBe(`${'c'.repeat(MARKDOWN_SOURCE_LIMIT - 1)}…`);
  });

  it.each([[''], [null], [undefined]])('%s stays empty', (source) => {
    expect(cap_markdown_source(source)).toBe('');
  });
});
