// The settings program at rest under Wine, beside the smallest message-loop
// program under the same Wine, in one run:
//   1. without a page: the program in its headless mode, nobody connected;
//   2. with its page open in a headless Chromium (the page polls core's
//      status every 2 s; core runs).
// For each: CPU time (user + system) and context switches (voluntary and
// not, every thread) of the Wine processes over the same window, read from
// the host's /proc.
//   node bench_config_idle.mjs [seconds per window, default 30]
// Run with: bash scripts/bench.sh config_idle [seconds]

import { spawn } from 'node:child_process';
import path from 'node:path';
import { benchConfig, bin, endPageBench, harness, wineExec } from '../support/page_harness.mjs';
import { difference, hostProcesses, usage } from '../support/wine_process.mjs';

const seconds = Math.max(1, Number(process.argv[2] ?? 30));
const { closeConfig, launchBrowser, portableCopy, sleep, startConfig, until } =
  harness;

const programs = portableCopy(benchConfig());
const loopExe = path.join(bin, 'bench_message_loop.exe');

const loop = spawn('bash', [wineExec, loopExe], { stdio: 'ignore', detached: true });
let app;
let browser;
try {
  app = await startConfig([], { program: programs.program });
  const configPid = (await until('the settings program\'s host process', () => hostProcesses('veilmark-config.exe', path.basename(path.dirname(programs.dir)))[0]));
  const loopPid = await until('the message loop\'s host process', () => hostProcesses('bench_message_loop.exe', '')[0]);

  const measure = async () => {
    const before = [usage(configPid), usage(loopPid)];
    await sleep(seconds * 1000);
    return [difference(usage(configPid), before[0]), difference(usage(loopPid), before[1])];
  };

  await sleep(5000); // start-up settles
  const idle = await measure();

  browser = await launchBrowser();
  const context = await browser.newContext({ locale: 'zh-CN' });
  const page = await context.newPage();
  await page.goto(app.url);
  // The page starts core when it finds none; measure once it shows it running.
  await page.locator('footer.status-bar[data-core-state="running"]').waitFor({ timeout: 60000 });
  await sleep(5000);
  const open = await measure();

  const line = (label, d) =>
    `  ${label.padEnd(22)} CPU ${d.cpuMs.toFixed(0).padStart(6)} ms (${((d.cpuMs / (seconds * 1000)) * 100).toFixed(2)} %)` +
    `   context switches ${String(d.switches).padStart(6)} (${(d.switches / seconds).toFixed(1)}/s)   threads ${d.threads}`;
  const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(1)}x` : a > 0 ? 'n/a (the message loop had none)' : '1.0x');
  console.log(`veilmark-config.exe at rest beside a minimal message-loop program, ${seconds} s each, same Wine:`);
  for (const [label, [config, base]] of [['without a page', idle], ['with the page open', open]]) {
    console.log(label + ':');
    console.log(line('veilmark-config.exe', config));
    console.log(line('message loop', base));
    console.log(`  ${'ratio'.padEnd(22)} CPU ${ratio(config.cpuMs, base.cpuMs)}   context switches ${ratio(config.switches, base.switches)}`);
  }
  await closeConfig(app, page);
} finally {
  await endPageBench({ browser, app, baseline: loop, programs });
}
