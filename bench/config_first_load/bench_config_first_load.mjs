// The settings page's first load, in one run, alternating:
//   1. the page served by the real veilmark-config.exe under Wine (core
//      running), from navigation until the frame shows its tabs and core's
//      state ("running");
//   2. a bare page of the same size (one script and one style sheet, as
//      many bytes as the page's first load names) served as plain files by a
//      bare cpp-httplib server under the same Wine, until its script has
//      drawn as many tabs and a state.
// Both in the same headless Chromium, a fresh load each time (the servers
// send no-store). Prints the medians, the first paint of each and the ratio.
//   node bench_config_first_load.mjs [runs, default 9]
// Run with: bash scripts/bench.sh config_first_load [runs]
// VEILMARK_CONFIG_EXE / VEILMARK_CORE_EXE / VEILMARK_PAGE_DIR measure other
// programs (the helpers still come from the build tree).

import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, writeFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchConfig, bin, endPageBench, harness, median, wineExec } from '../support/page_harness.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 9));
const { closeConfig, launchBrowser, portableCopy, startConfig, until, windowsPath } =
  harness;
const TAB_COUNT = 7;

// The bytes of the page's first load: the index page and what it names.
function firstLoadBytes(pageDir) {
  const index = readFileSync(path.join(pageDir, 'index.html'), 'utf8');
  let scripts = 0;
  let styles = 0;
  for (const [, file] of index.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)) {
    const size = statSync(path.join(pageDir, file)).size;
    if (file.endsWith('.css')) styles += size;
    else scripts += size;
  }
  return { index: index.length, scripts, styles };
}

function writeBarePage(folder, sizes) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    path.join(folder, 'index.html'),
    '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>bare</title>' +
      '<link rel="stylesheet" href="/app.css"></head><body><div id="app"></div>' +
      '<script type="module" src="/app.js"></script></body></html>',
  );
  const code =
    `const app = document.getElementById('app');\n` +
    `const nav = document.createElement('nav');\n` +
    `for (let i = 0; i < ${TAB_COUNT}; i++) { const b = document.createElement('button'); b.className = 'tab'; b.textContent = 'tab ' + i; nav.append(b); }\n` +
    `const state = document.createElement('footer'); state.dataset.coreState = 'running'; state.textContent = 'running';\n` +
    `app.append(nav, state);\n`;
  const pad = Math.max(0, sizes.scripts - code.length - 32);
  writeFileSync(path.join(folder, 'app.js'), code + `export const padding = "${'x'.repeat(pad)}";\n`);
  const rule = '.tab { margin: 2px; }\n';
  writeFileSync(path.join(folder, 'app.css'), rule + `/*${'y'.repeat(Math.max(0, sizes.styles - rule.length - 4))}*/`);
}

// Records when the page first shows `count` tabs and the state.
const WATCH = ({ tabs, count, state }) => {
  const check = () => {
    if (window.__shownAt !== undefined) return;
    if (document.querySelectorAll(tabs).length >= count && document.querySelector(state)) {
      window.__shownAt = performance.now();
      observer.disconnect();
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true, attributes: true });
};

async function timeLoad(page, url) {
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.__shownAt !== undefined, null, { timeout: 60000, polling: 50 });
  return page.evaluate(() => ({
    shown: window.__shownAt,
    paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    bytes: performance.getEntriesByType('resource').reduce((sum, r) => sum + (r.transferSize || 0), 0) +
      (performance.getEntriesByType('navigation')[0]?.transferSize || 0),
  }));
}

const pageDir = process.env.VEILMARK_PAGE_DIR;
const sizes = firstLoadBytes(pageDir);
const scratch = mkdtempSync(path.join(os.tmpdir(), 'veilmark-bench-first-load-'));
const bareDir = path.join(scratch, 'bare');
writeBarePage(bareDir, sizes);
const portFile = path.join(scratch, 'port.txt');

const programs = portableCopy(benchConfig());
const bare = spawn('bash', [wineExec, path.join(bin, 'bench_static_server.exe'), windowsPath(bareDir), windowsPath(portFile)], {
  stdio: 'ignore',
  detached: true,
});
let app;
let browser;
try {
  app = await startConfig([], { program: programs.program });
  const barePort = await until('the bare server\'s port', () => existsSync(portFile) && Number(readFileSync(portFile, 'utf8').trim()), 60000);
  const bareUrl = `http://127.0.0.1:${barePort}/`;

  browser = await launchBrowser();
  const ours = await browser.newContext({ locale: 'zh-CN' });
  await ours.addInitScript(WATCH, { tabs: '.nav-item[data-tab]', count: TAB_COUNT, state: 'footer.status-bar[data-core-state="running"]' });
  const theirs = await browser.newContext({ locale: 'zh-CN' });
  await theirs.addInitScript(WATCH, { tabs: 'nav .tab', count: TAB_COUNT, state: 'footer[data-core-state="running"]' });
  const ourPage = await ours.newPage();
  const barePage = await theirs.newPage();

  // The token exchange, and core started by the page (it finds none).
  await ourPage.goto(app.url);
  await ourPage.locator('footer.status-bar[data-core-state="running"]').waitFor({ timeout: 60000 });
  // One load of each first, not counted.
  await timeLoad(ourPage, app.origin + '/');
  await timeLoad(barePage, bareUrl);

  const results = { ours: [], bare: [] };
  for (let i = 0; i < runs; i++) {
    results.ours.push(await timeLoad(ourPage, app.origin + '/'));
    results.bare.push(await timeLoad(barePage, bareUrl));
  }
  const row = (label, list) =>
    `  ${label.padEnd(26)} tabs and core state ${median(list.map((r) => r.shown)).toFixed(0).padStart(5)} ms` +
    `   first paint ${median(list.map((r) => r.paint)).toFixed(0).padStart(5)} ms` +
    `   transferred ${(median(list.map((r) => r.bytes)) / 1024).toFixed(0).padStart(4)} KB`;
  console.log(`First load, navigation until the frame shows its tabs and core's state, ${runs} runs each, alternating (medians):`);
  console.log(`  first-load files of the page: index ${sizes.index} B, scripts ${sizes.scripts} B, style sheets ${sizes.styles} B`);
  console.log(row('veilmark-config.exe', results.ours));
  console.log(row('bare page, bare server', results.bare));
  const ratio = median(results.ours.map((r) => r.shown)) / median(results.bare.map((r) => r.shown));
  console.log(`  ${'ratio'.padEnd(26)} ${ratio.toFixed(2)}x   (aim: under 3x)`);
  await closeConfig(app, ourPage);
} finally {
  await endPageBench({ browser, app, baseline: bare, programs });
  rmSync(scratch, { recursive: true, force: true });
}
