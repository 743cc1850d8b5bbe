// Saving against the fake settings server: core's auto-hide switch adopted
// and saved, the breadth warning holding a save, the close button's flow and
// what the page does when the browser closes it.
//
// The tabs' controls are not part of this page yet, so the one edit a test
// can cause is core's auto-hide switch: the fake's core_status flips it, the
// next poll adopts it into the configuration, and that change is saved.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { defaultConfig, fail } from './fake_server.mjs';
import { coreStatus, launchBrowser, nextStatusPoll, openPage, settle, startupDone, tip, until, untilFrames } from './harness.mjs';

/** Makes core report auto-hide `value` and lets one poll see it (page clock). */
async function coreAutoHide(s, value) {
  s.fake.answer({ core_status: coreStatus({ auto_hide_enabled: value }) });
  await nextStatusPoll(s);
  await settle();
}

const saves = (s) => s.fake.callsOf('save_config');

/** A configuration with one window rule whose regular expression is `pattern`. */
function configWithRule(pattern) {
  const config = defaultConfig();
  config.setting.auto_hide_time = 0; // saved clamped to 1
  config.window_rules.push({
    title: '记事本',
    hwnd: 0,
    process: 'notepad.exe',
    PID: 0,
    path: 'C:\\Windows\\notepad.exe',
    regex: pattern,
    include_untitled: false,
    include_background: false,
  });
  return { config, fallback: null, schema_note: null };
}

describe('saving', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('adopts core\'s auto-hide switch and saves it 600 ms later, clamped; not while a save is under way', async () => {
    const s = await openPage(browser, { clock: true, answers: { load_config: configWithRule('^记事本$') } });
    try {
      const { fake, page } = s;
      await startupDone(fake);
      await settle();
      assert.equal(saves(s).length, 0, 'loading saves nothing');
      const held = fake.hold('save_config');

      await coreAutoHide(s, true);
      await page.clock.runFor(599);
      await settle();
      assert.equal(saves(s).length, 0, 'not before 600 ms');
      await page.clock.runFor(1);
      const first = await held.arrived;
      assert.equal(first.args.config.setting.auto_hide_enabled, true);
      assert.equal(first.args.config.setting.auto_hide_time, 1, 'the saved copy is clamped');
      assert.equal(first.args.config.window_rules[0].regex, '^记事本$');
      await page.getByText('保存中…', { exact: true }).first().waitFor({ timeout: 3000 });

      // Core switches back while the save is held: the page keeps its value.
      await coreAutoHide(s, false);
      await page.clock.runFor(1000);
      await settle();
      held.release();
      await page.getByText('已保存', { exact: true }).first().waitFor({ timeout: 3000 });
      await page.clock.runFor(600);
      await settle(300);
      assert.equal(saves(s).length, 1, 'nothing was adopted during the save');

      // The next poll adopts it and saves once more.
      await coreAutoHide(s, false);
      await page.clock.runFor(600);
      const second = await fake.waitForCall('save_config', 2);
      assert.equal(second.args.config.setting.auto_hide_enabled, false);
    } finally {
      await s.close();
    }
  });

  for (const c of [
    { hits: 100, warned: false },
    { hits: 101, warned: true, answer: '仍然保存', shot: true },
    { hits: 101, warned: true, answer: '我知道了' },
    { hits: 101, warned: true, answer: 'Escape' },
  ]) {
    it(`a pattern with ${c.hits} hits ${c.warned ? `holds the save behind the warning; "${c.answer}" lets it go and it never warns again` : 'saves without a warning'}`, async () => {
      const pattern = '.*记事本.*';
      const s = await openPage(browser, {
        clock: true,
        answers: {
          load_config: configWithRule(pattern),
          regex_breadth: (args) => args.patterns.map((p) => (p === pattern ? c.hits : 0)),
        },
      });
      try {
        const { fake, page } = s;
        await startupDone(fake);
        await coreAutoHide(s, true);
        await page.clock.runFor(600);
        const breadth = await fake.waitForReply('regex_breadth');
        assert.deepEqual(breadth.args, { patterns: [pattern] });
        const title = page.getByText('正则可能过宽', { exact: true });
        if (!c.warned) {
          await fake.waitForCall('save_config');
          await settle();
          assert.equal(await title.count(), 0);
          return;
        }
        await title.first().waitFor({ timeout: 3000 });
        await page.getByText('命中 101/200', { exact: true }).first().waitFor({ timeout: 1000 });
        assert.ok(await page.getByText(pattern, { exact: true }).first().isVisible(), 'the pattern is shown');
        await page.clock.runFor(2000);
        await settle(300);
        assert.equal(saves(s).length, 0, 'the save waits for the answer');
        if (c.shot) await s.screenshot('broad-regex-warning');

        if (c.answer === 'Escape') await page.keyboard.press('Escape');
        else await page.getByRole('button', { name: c.answer, exact: true }).click();
        const saved = await fake.waitForCall('save_config', 1, 3000);
        assert.equal(saved.args.config.window_rules[0].regex, pattern, 'saved with the pattern unchanged');
        await untilFrames(page, 'the warning closed', async () => (await title.count()) === 0, 3000);

        // The next save checks again but does not warn about it again.
        await coreAutoHide(s, false);
        await page.clock.runFor(600);
        await fake.waitForReply('regex_breadth', 2);
        await fake.waitForCall('save_config', 2, 3000);
        await settle();
        assert.equal(await title.count(), 0, 'no second warning in this run');
      } finally {
        await s.close();
      }
    });
  }

  it('keeps the window when the close button\'s save fails; the next close closes it', async () => {
    const s = await openPage(browser, { clock: true, answers: { save_config: () => fail('磁盘已满') } });
    try {
      const { fake, page } = s;
      await startupDone(fake);
      const close = tip(page, '关闭').first();
      await coreAutoHide(s, true); // an edit whose save is not due yet
      await close.click();
      await fake.waitForReply('save_config');
      await page.getByText('保存配置失败，你的改动可能没有写入磁盘。', { exact: true }).first().waitFor({ timeout: 3000 });
      await page.getByText('磁盘已满').first().waitFor({ timeout: 1000 });
      assert.ok(fake.logIndex('call', 'analytics_flush') >= 0, 'the analytics queue is flushed first');
      assert.ok(fake.logIndex('call', 'analytics_flush') < fake.logIndex('call', 'save_config'));
      await settle(300);
      assert.equal(fake.windowOps().filter((c) => c.name === 'close' || c.name === 'destroy').length, 0, 'the window stays');
      // The dialog's enter transition waits for animation frames of the page clock.
      await page.clock.runFor(400);
      await s.screenshot('error-report');

      await page.keyboard.press('Escape');
      await untilFrames(page, 'the report closed', async () => (await page.getByText('保存配置失败，你的改动可能没有写入磁盘。').count()) === 0, 3000);
      await close.click();
      await fake.waitForCall((c) => c.kind === 'window' && c.name === 'close', 1, 3000);
      assert.equal(saves(s).length, 1, 'no second save without new changes');
    } finally {
      await s.close();
    }
  });

  it('a required update does not hide the report of a failed save; the recovery tool opens above it; the page behind is inert', async () => {
    const required = {
      should_update: true,
      required: true,
      reason_codes: [],
      current_version: '3.2.0',
      latest_version: null,
      target_version: {
        id: 'v4', version: '4.0.0', comparable_version: '4.0.0', title: '必须更新', content: '旧版本已停止服务。',
        download_url: 'https://example.org/v4.zip', download_links: [], forced: true, is_latest: true,
        is_preview: false, is_milestone: false, is_deprecated: false, published_at: 0,
      },
    };
    const s = await openPage(browser, { clock: true, answers: { relvio_check_update: required, save_config: () => fail('磁盘已满') } });
    try {
      const { fake, page } = s;
      await startupDone(fake);
      const layer = (name) => page.locator(`.dialog-layer[data-dialog="${name}"]`);
      await layer('update').waitFor({ timeout: 5000 });
      await page.clock.runFor(400);
      // The focus is in the dialog, and Tab never leaves it for the page behind.
      assert.equal(await page.evaluate(() => document.activeElement?.closest('.dialog-layer')?.dataset.dialog ?? null), 'update');
      for (let i = 0; i < 8; i += 1) {
        await page.keyboard.press('Tab');
        const inside = await page.evaluate(() => document.activeElement === document.body || document.activeElement?.closest('.dialog-layer[data-dialog="update"]') !== null);
        assert.ok(inside, `Tab ${i + 1} stays in the dialog`);
      }
      assert.equal(await page.evaluate(() => document.querySelector('.app-window__body')?.closest('[inert]') !== null), true, 'the page behind is inert');

      // The tray's emergency entry: the recovery tool lies above the required update.
      fake.emit('open-restore');
      await layer('recovery').waitFor({ timeout: 3000 });
      await page.clock.runFor(400);
      const onTop = async (name) => page.evaluate((n) => {
        const el = document.elementFromPoint(window.innerWidth / 2, window.innerHeight / 2);
        return el?.closest('.dialog-layer')?.dataset.dialog === n;
      }, name);
      assert.ok(await onTop('recovery'), 'the recovery tool is on top');
      await s.screenshot('stacked-recovery-over-required-update');
      await layer('recovery').locator('[data-action="close"]').click();
      await untilFrames(page, 'the tool closed', async () => (await layer('recovery').count()) === 0, 3000);

      // Quit with an edit pending whose save fails: the report shows above the update.
      await coreAutoHide(s, true);
      await layer('update').locator('[data-action="quit"]').click();
      await fake.waitForReply('save_config');
      await layer('error-report').waitFor({ timeout: 3000 });
      await page.clock.runFor(400);
      assert.ok(await onTop('error-report'), 'the error report is on top');
      assert.equal(await page.evaluate(() => document.activeElement?.closest('.dialog-layer')?.dataset.dialog ?? null), 'error-report');
      await s.screenshot('stacked-error-report-over-required-update');
      assert.equal(fake.windowOps().filter((c) => c.name === 'close' || c.name === 'destroy').length, 0, 'the window stays');
      await layer('error-report').locator('[data-action="dont-report"]').click();
      await untilFrames(page, 'the report closed', async () => (await layer('error-report').count()) === 0, 3000);
      assert.equal(await page.evaluate(() => document.activeElement?.closest('.dialog-layer')?.dataset.dialog ?? null), 'update', 'the focus is back in the update dialog');
    } finally {
      await s.close();
    }
  });

  it('saves a pending edit before the close button closes the window', async () => {
    const s = await openPage(browser, { clock: true });
    try {
      const { fake, page } = s;
      await startupDone(fake);
      await coreAutoHide(s, true);
      await tip(page, '关闭').first().click();
      const closeOp = await fake.waitForCall((c) => c.kind === 'window' && c.name === 'close', 1, 3000);
      const save = saves(s)[0];
      assert.ok(save, 'the edit was saved');
      assert.ok(save.reply && fake.logIndex('reply', 'save_config') < fake.logIndex('call', 'close'), 'saved before closing');
      assert.equal(closeOp.kind, 'window');
    } finally {
      await s.close();
    }
  });

  it('asks before unloading only while a save is pending or failed, and never after its own close', async () => {
    let failing = false;
    const s = await openPage(browser, { clock: true, answers: { save_config: () => (failing ? fail('磁盘已满') : null) } });
    try {
      const { fake, page } = s;
      await startupDone(fake);
      const prompts = () =>
        page.evaluate(() => {
          const event = new Event('beforeunload', { cancelable: true });
          window.dispatchEvent(event);
          return event.defaultPrevented;
        });
      assert.equal(await prompts(), false, 'nothing to lose');
      await coreAutoHide(s, true);
      assert.equal(await prompts(), true, 'a save is pending');
      await page.clock.runFor(600);
      await fake.waitForReply('save_config');
      await settle();
      assert.equal(await prompts(), false, 'saved');
      failing = true;
      await coreAutoHide(s, false);
      await page.clock.runFor(600);
      await fake.waitForReply('save_config', 2);
      await settle();
      assert.equal(await prompts(), true, 'the last save failed');
      // The page's own close: its flush fails again, so it stays; once the
      // save works the page closes and no longer asks.
      failing = false;
      await page.keyboard.press('Escape');
      await coreAutoHide(s, true);
      await tip(page, '关闭').first().click();
      await fake.waitForCall((c) => c.kind === 'window' && c.name === 'close', 1, 3000);
      await settle();
      assert.equal(await prompts(), false, 'not after the page closed itself');
    } finally {
      await s.close();
    }
  });

  it('sends a pending save at once when the page becomes hidden', async () => {
    const s = await openPage(browser, { clock: true });
    try {
      const { fake } = s;
      await startupDone(fake);
      await coreAutoHide(s, true);
      assert.equal(saves(s).length, 0);
      await s.setVisibility('hidden');
      const save = await fake.waitForCall('save_config', 1, 3000);
      assert.equal(save.args.config.setting.auto_hide_enabled, true);
    } finally {
      await s.close();
    }
  });

  for (const dirty of [true, false]) {
    it(`sends one keepalive batch on pagehide: ${dirty ? 'the clamped configuration and' : 'only'} the analytics flush`, async () => {
      const s = await openPage(browser, { clock: true, answers: { load_config: configWithRule('.*') } });
      try {
        const { fake, page } = s;
        await startupDone(fake);
        if (dirty) await coreAutoHide(s, true);
        const before = fake.calls.length;
        await page.goto('about:blank');
        const flush = await fake.waitFor('the pagehide batch', () =>
          fake.calls.slice(before).find((c) => c.name === 'analytics_flush'),
        );
        const batch = fake.calls.filter((c) => c.batch === flush.batch);
        assert.ok(flush.bodyBytes <= 64 * 1024);
        if (dirty) {
          assert.deepEqual(batch.map((c) => c.name).sort(), ['analytics_flush', 'save_config']);
          const save = batch.find((c) => c.name === 'save_config');
          assert.equal(save.args.config.setting.auto_hide_enabled, true);
          assert.equal(save.args.config.setting.auto_hide_time, 1, 'clamped');
        } else {
          assert.deepEqual(batch.map((c) => c.name), ['analytics_flush']);
          assert.equal(saves(s).length, 0);
        }
      } finally {
        await s.close();
      }
    });
  }
});

// ---- typing a pattern into a configuration over 64 KiB ------------------------

/**
 * About 100 KB: one window rule with the regular expression `pattern`, then
 * title rules enough to pass 100 KB.
 */
function largeConfigWithRule(pattern, language = 'zh-CN') {
  const config = defaultConfig();
  config.setting.language = language;
  config.window_rules.push({ title: '', hwnd: 0, process: '', PID: 0, path: '', regex: pattern, include_untitled: false, include_background: false });
  for (let i = 0; JSON.stringify(config).length < 100 * 1024; i++) {
    config.window_rules.push({
      title: `窗口 ${i} ${'x'.repeat(500)}`,
      hwnd: 0,
      process: `app${i}.exe`,
      PID: 0,
      path: `C:\\Programs\\app${i}.exe`,
      include_untitled: false,
      include_background: false,
    });
  }
  return { config, fallback: null, schema_note: null };
}

// "." and ".*" match every sample text; the longer prefixes of ".*abc" few.
const BREADTH = { '.': 200, '.*': 200, '.*a': 60, '.*ab': 3, '.*abc': 0 };
const KEY_MS = 120;
// The pause after the last key that the page waits for before its check (600 ms).
const PAUSE_AFTER_LAST_KEY = 600 - KEY_MS;

/**
 * Waits until every call the page has made is answered and no new one
 * follows (bounded): what a key started is done before the next key.
 */
async function quiet(s) {
  for (let seen = -1; seen !== s.fake.calls.length; ) {
    seen = s.fake.calls.length;
    await until('every call answered', () => s.fake.calls.every((c) => c.reply !== undefined));
    await settle(100);
  }
}

/** Types text into the focused field, one key each KEY_MS of the page clock. */
async function typeSlowly(s, text) {
  for (const key of text) {
    await s.page.keyboard.type(key);
    await s.page.clock.runFor(KEY_MS);
    await quiet(s);
  }
}

/** The first window rule's pattern in every save so far. */
const savedPatterns = (s) => s.fake.callsOf('save_config').map((c) => c.args.config.window_rules[0].regex);

/** Waits (bounded) until a save whose first window rule holds pattern has been answered. */
const writtenAtOnce = (s, pattern) =>
  s.fake.waitFor(`"${pattern}" written`, () =>
    s.fake.callsOf('save_config').find((c) => c.args.config.window_rules[0].regex === pattern && c.reply !== undefined),
  );

/** Whether the page would ask before unloading now. */
const asksBeforeUnload = (page) =>
  page.evaluate(() => {
    const event = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  });

/** Counts the openings of the breadth warning from now on (window.__warnings). */
function countWarnings(page) {
  return page.evaluate(() => {
    window.__warnings = 0;
    const match = (node) => node instanceof Element && (node.matches('[data-dialog="broad-regex"]') || node.querySelector('[data-dialog="broad-regex"]') !== null);
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) if (match(node)) window.__warnings += 1;
    }).observe(document.body, { childList: true, subtree: true });
  });
}

describe('typing a pattern into a configuration over 64 KiB', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function typingPage(language = 'zh-CN') {
    const load = largeConfigWithRule('', language);
    assert.ok(JSON.stringify(load.config).length >= 100 * 1024);
    const s = await openPage(browser, {
      clock: true,
      locale: language,
      answers: {
        load_config: load,
        regex_breadth: (args) => args.patterns.map((p) => BREADTH[p] ?? 0),
      },
    });
    await startupDone(s.fake);
    await quiet(s);
    await countWarnings(s.page);
    const field = s.page.locator('section[aria-label] .rule-row[data-row]').first().locator('.text-box__input');
    await field.click();
    return { s, field, rules: load.config.window_rules.length };
  }

  const warnings = (page) => page.evaluate(() => window.__warnings);

  it(`".*abc" at ${KEY_MS} ms a key: every key arrives, no warning, and ".*abc" is saved once; nothing broad is written on the way`, async () => {
    const { s, field, rules } = await typingPage();
    try {
      await typeSlowly(s, '.*abc');
      assert.equal(await field.inputValue(), '.*abc', 'no key lost');
      assert.equal(await warnings(s.page), 0, 'no warning while typing');
      await s.screenshot('large-config-typed-before-the-pause');
      // Written at once, before the pause (the page clock has not reached it).
      await writtenAtOnce(s, '.*abc');
      const written = savedPatterns(s);
      assert.ok(written.every((p) => ['.*a', '.*ab', '.*abc'].includes(p)), `never a broad "." or ".*": ${JSON.stringify(written)}`);
      // The pause: the check finds nothing broad and nothing new to write.
      await s.page.clock.runFor(PAUSE_AFTER_LAST_KEY);
      await quiet(s);
      await s.page.clock.runFor(2000);
      await quiet(s);
      assert.ok(s.fake.callsOf('regex_breadth').at(-1).args.patterns.includes('.*abc'));
      assert.equal(await warnings(s.page), 0);
      assert.equal(savedPatterns(s).filter((p) => p === '.*abc').length, 1, '".*abc" saved once');
      assert.equal(savedPatterns(s).at(-1), '.*abc');
      assert.equal(s.fake.callsOf('save_config').at(-1).args.config.window_rules.length, rules);
    } finally {
      await s.close();
    }
  });

  for (const [language, texts] of [
    ['zh-CN', { kind: '窗口隐藏' }],
    ['en', { kind: 'Hidden windows' }],
    ['zh-TW', { kind: '視窗隱藏' }],
  ]) {
    it(`".*" at ${KEY_MS} ms a key (${language}): the warning opens once, after the pause, and only its answer lets ".*" be saved`, async () => {
      const { s, field } = await typingPage(language);
      const { page } = s;
      try {
        assert.equal(await page.evaluate(() => document.documentElement.lang), language);
        await typeSlowly(s, '.*');
        assert.equal(await field.inputValue(), '.*');
        assert.equal(await warnings(page), 0, 'no warning while typing');
        assert.deepEqual(savedPatterns(s), [], 'the rule list waits for the warning');
        // The page asks before it unloads: the pattern is not saved yet.
        assert.equal(await asksBeforeUnload(page), true);

        await page.clock.runFor(PAUSE_AFTER_LAST_KEY - 1);
        await quiet(s);
        assert.equal(await warnings(page), 0, 'not before the pause');
        await page.clock.runFor(1);
        const dialog = page.locator('.dialog-layer[data-dialog="broad-regex"]');
        await dialog.waitFor({ timeout: 5000 });
        await page.clock.runFor(400);
        assert.equal(await dialog.locator('.broad-regex__pattern').innerText(), '.*');
        assert.equal(await dialog.locator('.broad-regex__kind').innerText(), texts.kind);
        assert.deepEqual(savedPatterns(s), [], 'held until answered');
        for (const scheme of ['light', 'dark']) {
          await page.emulateMedia({ colorScheme: scheme });
          await page.clock.runFor(400);
          await s.screenshot(`large-config-broad-warning-${language}-${scheme}`);
        }
        await dialog.locator('[data-action="dismiss"]').click();
        await s.fake.waitForCall('save_config', 1, 5000);
        await page.clock.runFor(5000);
        await quiet(s);
        assert.deepEqual(savedPatterns(s), ['.*'], 'saved once, after the answer');
        assert.equal(await warnings(page), 1, 'warned once');
        assert.equal(await field.inputValue(), '.*');
      } finally {
        await s.close();
      }
    });
  }

  for (const c of [
    { typed: '.*abc', asks: false, saved: '.*abc' },
    // A broad pattern never warned about does not take effect unseen: the
    // page asks before it goes, and leaving drops only that list's edit.
    { typed: '.*', asks: true, saved: '' },
  ]) {
    it(`the browser closes the window right after "${c.typed}": ${c.asks ? 'the page asks first; the unwarned pattern is not written' : 'the edit is already saved'}`, async () => {
      const { s, field } = await typingPage();
      const { page } = s;
      try {
        await typeSlowly(s, c.typed);
        assert.equal(await field.inputValue(), c.typed);
        if (c.asks) {
          assert.equal(await asksBeforeUnload(page), true);
        } else {
          // The page clock stays before the pause; the program has taken the
          // edit and the page has its answer, however slow the machine.
          await writtenAtOnce(s, c.typed);
          await until('nothing pending', async () => !(await asksBeforeUnload(page)));
        }
        let asked = false;
        page.on('dialog', (dialog) => {
          asked = dialog.type() === 'beforeunload';
          void dialog.accept();
        });
        const closed = page.waitForEvent('close', { timeout: 10000 });
        await page.close({ runBeforeUnload: true });
        await closed;
        assert.equal(asked, c.asks);
        await settle(300);
        assert.equal(savedPatterns(s).at(-1) ?? '', c.saved, 'what the program holds');
        assert.ok(!savedPatterns(s).includes('.') && !savedPatterns(s).includes('.*'), 'nothing broad written unwarned');
      } finally {
        await s.close();
      }
    });
  }
});
