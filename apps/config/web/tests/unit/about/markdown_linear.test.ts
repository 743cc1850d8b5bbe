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

// Each case renders the shape at SMALL characters GROWTH times in a row, and
// at SMALL * GROWTH characters once: the same number of characters either
// way. A renderer whose work follows the length of the text takes about as
// long for both (somewhat more for the large one, whose strings outgrow the
// caches and the young generation: up to 4 times alone, 6.5 on a busy
// machine). One that scans again from each character takes up to GROWTH
// times as long for the large one (28 to 80 seen with such faults). The
// limit sits between the two.
const SMALL = 2_000;
const GROWTH = 64;
const LIMIT = 16;
// Rounds of both measurements, taken in turn; the least of each counts.
const ROUNDS = 5;

/**
 * The process's CPU time, in milliseconds, of rendering source `times` times.
 * Not the clock: on a busy machine a render also waits for a core, and the
 * longer render is interrupted more often. The tests run in a process of
 * their own (the forks pool), so other test files do not add to it.
 */
function cpu_ms(source: string, times: number): number {
  const start = process.cpuUsage();
  let html = '';
  for (let run = 0; run < times; run += 1) html = markdown_render(source);
  const used = process.cpuUsage(start);
  expect(html).not.toBe('');
  return (used.user + used.system) / 1000;
}

// Lets the worker answer its runner between rounds: a file that computes for
// a minute without a break (possible on a busy machine) makes the runner's
// calls to it time out.
const breathe = (): Promise<void> => new Promise((resolve) => setImmediate(resolve));

describe('markdown_render: work grows with the input, not its square', () => {
  it.each(HOSTILE)('%s', async (_name, shape) => {
    const small_source = shape(SMALL);
    const large_source = shape(SMALL * GROWTH);
    // Warm up, so the first measurement does not pay for compilation.
    cpu_ms(small_source, 4);
    let small = Number.POSITIVE_INFINITY;
    let large = Number.POSITIVE_INFINITY;
    const rounds: string[] = [];
    for (let round = 1; round <= ROUNDS; round += 1) {
      small = Math.min(small, cpu_ms(small_source, GROWTH));
      large = Math.min(large, cpu_ms(large_source, 1));
      rounds.push(`${small.toFixed(1)}/${large.toFixed(1)} ms`);
      // Two rounds decide either way unless the figures sit near the limit:
      // twice the limit in both is a rescan whatever the noise.
      const ratio = large / Math.max(small, 0.05);
      if (round >= 2 && (ratio <= LIMIT || ratio > 2 * LIMIT)) break;
      await breathe();
    }
    const ratio = large / Math.max(small, 0.05);
    expect(
      ratio,
      `${GROWTH} times the text at once took ${ratio.toFixed(1)} times the CPU of ${GROWTH} renders of the small one (least so far after each round, small/large: ${rounds.join('; ')})`,
    ).toBeLessThanOrEqual(LIMIT);
  }, 120_000);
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
