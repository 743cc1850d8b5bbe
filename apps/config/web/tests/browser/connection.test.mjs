// The page's link to the settings program against the fake settings server:
// a link that drops and comes back, one that is gone, a page superseded by a
// newer window, and the page closing its own window (an app window opened
// at the page's address, one history entry, as the program's browser does).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { defaultConfig } from './fake_server.mjs';
import { coreStatus, launchBrowser, openPage, settle, sleep, startupDone, tip, until } from './harness.mjs';

const STATE = '.status-bar__state-text';
const RECONNECTING = '正在重新连接设置程序…';
const GONE = '与设置程序的连接已断开';
const SUPERSEDED = '页面已在另一个窗口打开';
const CORE_ACTIONS = ['启动核心', '管理员启动', '管理员身份重启', '重启核心', '退出核心'];

const stateText = async (page) => (await page.locator(STATE).innerText()).trim();

/** Waits until the status bar shows the text. */
const untilState = (page, what, text, timeoutMs) => until(what, async () => (await stateText(page)) === text, timeoutMs);

/** Records every text the status bar shows from now on (checked each 50 ms). */
function watchStateTexts(page) {
  const seen = new Set();
  let stopped = false;
  const loop = (async () => {
    while (!stopped && !page.isClosed()) {
      const text = await page.locator(STATE).innerText().catch(() => null);
      if (text !== null) seen.add(text.trim());
      await sleep(50);
    }
  })();
  return {
    seen,
    async stop() {
      stopped = true;
      await loop;
      return [...seen];
    },
  };
}

async function coreActionsShown(page) {
  let n = 0;
  for (const name of CORE_ACTIONS) n += await tip(page, name).count();
  return n;
}

/** A page on the fake with two history entries: the browser refuses its window.close(). */
async function openTab(browser, options = {}) {
  const s = await openPage(browser, { ...options, goto: false });
  await s.page.goto(`${s.fake.url}logo.svg`);
  await s.page.goto(s.fake.url);
  return s;
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Runs the test on the opened page once its start-up is done; then closes the page and its fake. */
async function withStartedPage(opened, test) {
  const s = await opened;
  try {
    await startupDone(s.fake);
    await test(s);
  } finally {
    await s.close();
  }
}

describe('the link to the settings program', () => {
  it('a link that drops and comes back: the bar says so, never "core stopped", and core is not started', () =>
    withStartedPage(openPage(browser), async ({ fake, page }) => {
      await untilState(page, 'core running shown', '核心运行中');
      // Were the page to ask now, core would be stopped.
      fake.answer({ core_status: coreStatus({ running: false }) });
      const texts = watchStateTexts(page);
      fake.refuseStreams();
      fake.dropStream();
      await untilState(page, 'reconnecting shown', RECONNECTING, 5000);
      assert.equal(await coreActionsShown(page), 0, 'no core action while the link is lost');
      await sleep(3000);
      assert.equal(await stateText(page), RECONNECTING);
      fake.answer({ core_status: coreStatus() });
      fake.refuseStreams(false);
      await untilState(page, 'core running shown again', '核心运行中', 8000);
      const seen = await texts.stop();
      assert.ok(!seen.includes('核心未运行'), `the bar showed: ${seen.join(' | ')}`);
      assert.equal(fake.callsOf('start_core').length, 0, 'core is not started');
      assert.equal(await page.locator('.dialog-layer').count(), 0, 'no dialog, no error report');
      assert.equal(await page.getAttribute('.status-bar', 'data-connection'), 'ready');
    }));

  it('a link that is gone: the bar and one notice say so, nothing polls or reconnects, core is neither reported nor started', () =>
    withStartedPage(openTab(browser), async (s) => {
      const { fake, page } = s;
      const texts = watchStateTexts(page);
      fake.refuseStreams();
      fake.dropStream();
      const lost = Date.now();
      await untilState(page, 'gone shown', GONE, 20000);
      const after = Date.now() - lost;
      assert.ok(after >= 9000 && after <= 16000, `gone after ${after} ms`);
      const notice = page.locator('.dialog-layer[data-dialog="connection"]');
      await notice.waitFor({ timeout: 3000 });
      assert.equal(await notice.locator('.dialog__title').innerText(), '连接已断开');
      assert.match(await notice.innerText(), /这个窗口里的改动不会再保存/);
      assert.equal(await page.locator('.dialog-layer').count(), 1, 'one notice, no error report');
      assert.equal(await coreActionsShown(page), 0);
      assert.equal(await page.getAttribute('.status-bar', 'data-connection'), 'gone');
      await settle(400);
      await s.screenshot('connection-gone');

      const requests = fake.streamRequests;
      const calls = fake.calls.length;
      await sleep(5000);
      assert.equal(fake.streamRequests, requests, 'no reconnecting once gone');
      assert.equal(fake.calls.length, calls, 'no polling once gone');
      // The browser refused to close this tab: the notice can be put away,
      // the bar keeps saying it.
      await notice.locator('[data-action="got-it"]').click();
      await notice.waitFor({ state: 'detached', timeout: 3000 });
      assert.equal(await stateText(page), GONE);
      const seen = await texts.stop();
      assert.ok(!seen.includes('核心未运行'), `the bar showed: ${seen.join(' | ')}`);
      assert.equal(fake.callsOf('start_core').length, 0);
    }));

  it('a superseded page says so, never comes back in and never saves its old copy', () =>
    withStartedPage(openTab(browser), async (s) => {
      const { fake, page } = s;
      const stale = fake.liveStream;
      const newer = await s.context.newPage();
      try {
        await newer.goto(fake.url);
        await fake.waitFor('the newer page\'s stream', () => fake.liveStream !== stale && fake.liveStream);
        const current = fake.liveStream;

        await untilState(page, 'superseded shown', SUPERSEDED, 5000);
        const notice = page.locator('.dialog-layer[data-dialog="connection"]');
        await notice.waitFor({ timeout: 3000 });
        assert.equal(await notice.locator('.dialog__title').innerText(), '设置已在另一个窗口打开');
        assert.equal(await coreActionsShown(page), 0);
        await settle(400);
        await s.screenshot('connection-superseded');

        // An edit on the stale page, then the browser leaves it: nothing of it
        // reaches the program, and the newer page keeps its place.
        await notice.locator('[data-action="got-it"]').click();
        await page.locator('.nav-item[data-tab="hide"]').click();
        await page.locator('[role="switch"][aria-label="隐藏后静音"]').click();
        await sleep(1500);
        await page.goto('about:blank');
        await sleep(1000);
        const fromStale = fake.calls.filter((c) => c.stream === stale && c.name === 'save_config');
        assert.deepEqual(fromStale, [], 'the stale page saved nothing');
        assert.equal(fake.callsOf('save_config').length, 0);
        assert.equal(fake.liveStream, current, 'the newer page keeps its place');
      } finally {
        await newer.close().catch(() => undefined);
      }
    }));
});

describe('the page closes its own window', () => {
  it('after its close button has asked the program to close it', () =>
    withStartedPage(openPage(browser, { appWindow: true }), async ({ fake, page }) => {
      const closed = page.waitForEvent('close', { timeout: 10000 });
      await tip(page, '关闭').first().click();
      await fake.waitForCall((c) => c.kind === 'window' && c.name === 'close', 1, 5000);
      await closed;
    }));

  it('when it is superseded by a newer window', () =>
    withStartedPage(openPage(browser, { appWindow: true }), async (s) => {
      const { fake, page } = s;
      const closed = page.waitForEvent('close', { timeout: 10000 });
      const newer = await s.context.newPage();
      await newer.goto(fake.url);
      await closed;
      assert.equal(newer.isClosed(), false);
    }));

  it('when the link is gone', () =>
    withStartedPage(openPage(browser, { appWindow: true }), async ({ fake, page }) => {
      const closed = page.waitForEvent('close', { timeout: 20000 });
      fake.refuseStreams();
      fake.dropStream();
      await closed;
    }));
});

describe('leaving with a configuration over 64 KiB', () => {
  it('the last edit is saved although the browser closes the window right after it', async () => {
    const config = defaultConfig();
    for (let i = 0; config.window_rules.length < 150; i++) {
      config.window_rules.push({
        title: `窗口 ${i} ${'x'.repeat(500)}`,
        hwnd: 0,
        process: `app${i}.exe`,
        PID: 0,
        path: `C:\\Programs\\app${i}.exe`,
        regex: '',
        include_untitled: false,
        include_background: false,
      });
    }
    assert.ok(JSON.stringify(config).length > 64 * 1024);
    const answers = { load_config: () => ({ config, fallback: null, schema_note: null }) };
    await withStartedPage(openPage(browser, { appWindow: true, answers }), async ({ fake, page }) => {
      await page.locator('.nav-item[data-tab="hide"]').click();
      await page.locator('[role="switch"][aria-label="隐藏后静音"]').click();
      // Sent at once, not after the usual pause before a save (600 ms); the
      // window closes once the program has taken it, however slow the machine.
      const edit = await fake.waitFor('the edit sent at once', () =>
        fake.callsOf('save_config').find((c) => c.args.config?.setting?.mute_after_hide === false),
        500,
      );
      await fake.waitFor('the edit answered', () => edit.reply, 10000);
      // The user leaves anyway should the page ask.
      let asked = false;
      page.on('dialog', (dialog) => {
        asked = true;
        void dialog.accept();
      });
      const closed = page.waitForEvent('close', { timeout: 10000 });
      await page.close({ runBeforeUnload: true });
      await closed;
      assert.equal(asked, false, 'nothing was pending when the window closed');
      const save = await fake.waitFor('the edit saved', () =>
        fake.callsOf('save_config').find((c) => c.args.config?.setting?.mute_after_hide === false),
        5000,
      );
      assert.equal(save.args.config.window_rules.length, 150);
    });
  });
});
