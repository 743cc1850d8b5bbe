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

/** Milliseconds per render of source, over `times` renders in a row. */
function took(source: string, times = 1): number {
  const start = performance.now();
  let html = '';
  for (let run = 0; run < times; run += 1) html = markdown_render(source);
  const ms = (performance.now() - start) / times;
  expect(html).not.toBe('');
  return ms;
}

/**
 * Best of three of each size, taken in turn so that a busy moment weighs on
 * both. The small input is rendered ten times in a row per measurement, so
 * that both measurements span about as long a time and the machine's other
 * work interrupts them alike.
 */
function ratio(small_source: string, large_source: string): [number, string] {
  let small = Number.POSITIVE_INFINITY;
  let large = Number.POSITIVE_INFINITY;
  for (let run = 0; run < 3; run += 1) {
    small = Math.min(small, took(small_source, 10));
    large = Math.min(large, took(large_source));
  }
  // A floor of 0.1 ms keeps timer resolution from deciding.
  return [large / Math.max(small, 0.1), `small ${small.toFixed(2)} ms, large ${large.toFixed(2)} ms`];
}

describe('markdown_render: time grows with the input, not its square', () => {
  const SMALL = 50_000;
  it.each(HOSTILE)('%s', (_name, shape) => {
    const small_source = shape(SMALL);
    const large_source = shape(SMALL * 10);
    // Warm up, so the first measurement does not pay for compilation.
    markdown_render(shape(2_000));
    // The garbage collector's pauses grow with what the page holds, so a
    // linear renderer can look worse than linear now and then on a busy
    // machine: up to three tries. A quadratic one takes 100 times as long
    // every time.
    const tries: string[] = [];
    for (let attempt = 0; attempt < 3; attempt += 1) {
      const [factor, times] = ratio(small_source, large_source);
      tries.push(times);
      if (factor <= 40) return;
    }
    expect.fail(`10 times the input took more than 40 times as long: ${tries.join('; ')}`);
  }, 90_000);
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
