// The page's policy allows styles only from files, the nonce'd <style> and
// the CSSOM: a literal style attribute in a template is blocked in the
// browser (Vue may turn static markup into innerHTML), so none may exist.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const root = path.resolve(import.meta.dirname, '../..');

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

describe('page sources', () => {
  const sources = [path.join(root, 'index.html'), ...files(path.join(root, 'src'))].filter((f) =>
    /\.(vue|html|ts)$/.test(f),
  );

  it('hold no literal style attribute or setAttribute("style")', () => {
    const offenders = sources.filter((file) => {
      const text = readFileSync(file, 'utf8');
      return /<[^>]*\sstyle\s*=/.test(text) || /setAttribute\(\s*['"]style['"]/.test(text);
    });
    expect(offenders.map((f) => path.relative(root, f))).toEqual([]);
  });

  it('keep the placeholders the program fills in', () => {
    const index = readFileSync(path.join(root, 'index.html'), 'utf8');
    expect(index).toMatch(/<style nonce="__VEILMARK_STYLE_NONCE__">/);
    expect(index).toMatch(/<meta name="veilmark-shell" content="__VEILMARK_SHELL__"/);
  });
});
