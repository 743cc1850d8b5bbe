// Headless Chromium (Debian's /usr/bin/chromium through playwright-core)
// against the fake settings server: one browser per test file, one context
// per page, the page's content security policy always enforced.
//   VEILMARK_PAGE_DIST       the built page (default: dist beside the tests)
//   VEILMARK_CHROMIUM        the browser (default /usr/bin/chromium)
//   VEILMARK_SCREENSHOT_DIR  where screenshots go (none taken when unset)

import { mkdirSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { startFakeServer } from './fake_server.mjs';

export const dist = path.resolve(process.env.VEILMARK_PAGE_DIST ?? path.join(import.meta.dirname, '../../dist'));
export const screenshotDir = process.env.VEILMARK_SCREENSHOT_DIR ?? '';
export const VIEWPORT = { width: 1120, height: 760 };

export const CLOCK_START = Date.parse('2026-01-05T09:00:00Z');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.VEILMARK_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync', '--font-render-hinting=none'],
    timeout: 60000,
  });
}

// Runs in every page before its scripts: records policy violations, and lets
// a test pretend the page is hidden (document.visibilityState is the
// browser's own and cannot be set otherwise in a headless tab).
const INIT_SCRIPT = () => {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`);
  });
  let forced = null;
  const real = Object.getOwnPropertyDescriptor(Document.prototype, 'visibilityState');
  const realHidden = Object.getOwnPropertyDescriptor(Document.prototype, 'hidden');
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => forced ?? real.get.call(document),
  });
  Object.defineProperty(document, 'hidden', {
    configurable: true,
    get: () => (forced ? forced !== 'visible' : realHidden.get.call(document)),
  });
  window.__setVisibility = (value) => {
    forced = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };
};

/**
 * A tab opened straight at url, as the browser's app window is (one history
 * entry, so the page may close its own window; a page of context.newPage()
 * starts with about:blank and may not).
 */
async function openAppWindow(browser, context, url) {
  const blank = await context.newPage();
  const session = await context.newCDPSession(blank);
  const { targetInfo } = await session.send('Target.getTargetInfo');
  await session.detach();
  const cdp = await browser.newBrowserCDPSession();
  const opened = context.waitForEvent('page');
  await cdp.send('Target.createTarget', { url, browserContextId: targetInfo.browserContextId });
  await cdp.detach();
  const page = await opened;
  await blank.close();
  await page.waitForLoadState();
  return page;
}

/**
 * A fake server and a fresh page against it. options: answers (for the
 * fake), viewport, colorScheme, storage (local storage entries set before the
 * page's scripts), clock (install the page clock before loading), goto
 * (false: do not load yet), appWindow (opened at the page's address, as the
 * program's app window is: the page can close it).
 */
export async function openPage(browser, options = {}) {
  const fake = await startFakeServer({ dist, answers: options.answers ?? {}, shell: options.shell ?? '1' });
  let context = null;
  try {
    context = await browser.newContext({
      viewport: options.viewport ?? VIEWPORT,
      reducedMotion: 'reduce',
      colorScheme: options.colorScheme ?? 'light',
      locale: options.locale ?? 'zh-CN',
      deviceScaleFactor: 1,
    });
    return await preparePage(browser, context, fake, options);
  } catch (error) {
    // The fake's server would keep the test file's process running.
    await context?.close().catch(() => undefined);
    await fake.close();
    throw error;
  }
}

/** openPage's page in its context: its scripts, listeners, clock and load. */
async function preparePage(browser, context, fake, options) {
  await context.addInitScript(INIT_SCRIPT);
  if (options.storage) {
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  const page = options.appWindow ? await openAppWindow(browser, context, fake.url) : await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  page.on('console', (m) => m.type() === 'error' && errors.push(`console: ${m.text()}`));
  if (options.clock) {
    // The page's timers run only when a test moves the clock (page.clock.runFor).
    await page.clock.install({ time: CLOCK_START });
    await page.clock.pauseAt(CLOCK_START + 1000);
  }
  if (options.goto !== false && !options.appWindow) await page.goto(fake.url);

  return {
    fake,
    context,
    page,
    errors,
    /** Fails on any policy violation the page has met so far. */
    async assertNoViolations() {
      if (page.isClosed()) return;
      const violations = await page.evaluate(() => window.__violations ?? []);
      assert.deepEqual(violations, [], 'content security policy violations');
      assert.deepEqual(errors.filter((t) => /Content Security Policy/i.test(t)), []);
    },
    async setVisibility(value) {
      await page.evaluate((v) => window.__setVisibility(v), value);
    },
    async screenshot(name) {
      if (!screenshotDir) return null;
      mkdirSync(screenshotDir, { recursive: true });
      const file = path.join(screenshotDir, `${name}.png`);
      await page.screenshot({ path: file, animations: 'disabled' });
      return file;
    },
    /** Checks the policy, then closes the page and the fake. */
    async close() {
      try {
        await this.assertNoViolations();
      } finally {
        await context.close().catch(() => undefined);
        await fake.close();
      }
    },
  };
}

/** Polls a page-side or test-side condition until it holds (bounded). */
export async function until(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

/**
 * As until, with the page clock moved on by one frame between checks (leave
 * transitions and animation frames wait for the page clock).
 */
export async function untilFrames(page, what, check, timeoutMs = 5000) {
  return until(what, async () => {
    const value = await check();
    if (!value) await page.clock.runFor(16);
    return value;
  }, timeoutMs);
}

/** An element by its tooltip or accessible name (the page's texts, exactly). */
export const tip = (page, text) => page.locator(`[title="${text}"], [aria-label="${text}"]`);

/** Resolves when the page has finished its start-up loads and their follow-ups. */
export async function startupDone(fake) {
  // Generous: on a busy machine the page's scripts alone may take seconds.
  await fake.waitForReply('relvio_announcements', 1, 60000);
}

export const coreStatus = (overrides = {}) => ({
  running: true,
  hidden: false,
  elevated: false,
  monitoring: true,
  auto_hide_enabled: false,
  ...overrides,
});

/**
 * Moves the page clock on by status-poll intervals until one more core_status
 * call has been answered. The page skips a round while the last one is still
 * in flight, and a reply the fake has sent may not have reached the page yet
 * when the clock moves: then that round is skipped and the next one asks.
 */
export async function nextStatusPoll(s, tries = 5) {
  const n = s.fake.callsOf('core_status').length;
  for (let i = 1; i < tries; i++) {
    await s.page.clock.runFor(2000);
    try {
      return await s.fake.waitForReply('core_status', n + 1, 3000);
    } catch {
      // that round was skipped
    }
  }
  await s.page.clock.runFor(2000);
  return s.fake.waitForReply('core_status', n + 1);
}

/** Lets answers already sent reach the page and its promise chains settle. */
export const settle = (ms = 150) => sleep(ms);
