// The page's end-to-end harness (apps/config/web/tests/e2e/harness.mjs) for
// the benchmarks, pointed at the build tree's programs. Set by scripts/bench.sh:
//   VEILMARK_BUILD_DIR   the Windows build tree (its bin/ holds the programs)
//   VEILMARK_WINE_DIR    the benchmark's Wine environment
//   VEILMARK_SOURCE_DIR  the source tree

import path from 'node:path';
import { pathToFileURL } from 'node:url';

const source = process.env.VEILMARK_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');
export const bin = path.join(process.env.VEILMARK_BUILD_DIR ?? path.join(source, 'build/windows'), 'bin');
process.env.VEILMARK_SOURCE_DIR = source;
process.env.VEILMARK_CONFIG_EXE ??= path.join(bin, 'veilmark-config.exe');
process.env.VEILMARK_PAGE_DIR ??= path.join(source, 'apps/config/web/dist');

export const harness = await import(pathToFileURL(path.join(source, 'apps/config/web/tests/e2e/harness.mjs')).href);
export const wineExec = path.join(source, 'scripts/wine-exec.sh');

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
};

/** The settings program's own configuration for a benchmark: this
 *  version's file, the first-run question answered, the page in Chinese. */
export function benchConfig() {
  const config = harness.defaultConfig();
  config.app_version = '3.2.0';
  config.setting.language = 'zh-CN';
  config.relvio.analytics = false;
  return config;
}

/** Ends what a page benchmark started, whatever became of it: the browser,
 *  the settings program, the baseline program (started detached, ended with
 *  its process group) and the core of the portable copy `programs`. */
export async function endPageBench({ browser, app, baseline, programs }) {
  await browser?.close().catch(() => undefined);
  if (app) app.kill();
  try {
    process.kill(-baseline.pid, 'SIGKILL');
  } catch {
    /* gone already */
  }
  const corePath = path.join(programs.dir, 'Veilmark.exe');
  if (harness.processesOf(corePath).length > 0) await harness.sendPipeCommand({ cmd: 'quit' }, programs.dir);
  await harness.endProcessesOf(corePath, 20000);
}
