// The hotkeys tab against the fake settings server: the recorder fed by the
// program's "key-capture" events and by the page's own key listener, the
// degraded mark, the taken check, the monitor pause of the tab and of the
// recorders, the pass-through rule, the mouse and corner pickers, the
// clamped fields; and screenshots of the tab.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { defaultConfig } from './fake_server.mjs';
import { coreStatus, launchBrowser, openPage, settle, sleep, startupDone, until } from './harness.mjs';

const CAPTURE_FAILED = '未能独占键盘，录制期间的按键仍可能触发其他程序。安全软件的「防键盘记录」会拦掉本程序的键盘钩子，把 Veilmark 加入信任即可恢复独占。';
// Each test ends within this, passed or failed: a wait without a bound of its
// own (a page that stops answering) becomes a failure that names the test.
const BOUND = { timeout: 300_000 };
// A save comes 600 ms after an edit: on a busy machine that may be seconds.
const SAVE_WAIT_MS = 20000;
const TAKEN = '该组合已被其他程序占用，直接注册会失败。请换一个组合，或保存后为该热键开启「低级键盘钩子」。';

const row = (page, key) => page.locator(`.hotkey-row[data-hotkey="${key}"]`);
const recorder = (page) => page.locator('.dialog-layer[data-dialog="key-recorder"]');
const stage = (page) => recorder(page).locator('.key-recorder__stage');
const note = (page, name) => recorder(page).locator(`[data-note="${name}"]`);
const pauses = (fake) => fake.callsOf('set_hotkeys_enabled').map((c) => c.args.enabled);
const key = (modifiers, keys = [], down = true, unsupported = false) => ({ modifiers, keys, down, unsupported });

function withConfig(edit) {
  return () => {
    const config = defaultConfig();
    edit(config);
    return { config, fallback: null, schema_note: null };
  };
}

async function openHotkeys(browser, options = {}) {
  const s = await openPage(browser, options);
  try {
    // Outside the settings program the page answers itself: nothing reaches the fake.
    if (options.shell !== '0') await startupDone(s.fake);
    else {
      // The preview's sample configuration has no consent answer yet: the first-run question comes first.
      await s.page.locator('.dialog-layer[data-dialog="consent"] [data-action="decline"]').click();
      await s.page.locator('.dialog-layer[data-dialog="consent"]').waitFor({ state: 'detached' });
      // Then its sample announcement.
      await s.page.locator('.dialog-layer[data-dialog="announcement"] [data-action="got-it"]').click();
      await s.page.locator('.dialog-layer[data-dialog="announcement"]').waitFor({ state: 'detached' });
    }
    await s.page.locator('.nav-item[data-tab="hotkeys"]').click();
    await s.page.locator('.tab-page[data-tab-page="hotkeys"]').waitFor();
  } catch (error) {
    // Its fake server would keep this file's process running after the tests.
    await s.close().catch(() => undefined);
    throw error;
  }
  return s;
}

async function openRecorder(s, combo) {
  const starts = s.fake.callsOf('start_key_capture').length;
  await row(s.page, combo).locator('[data-action="edit"]').click();
  await recorder(s.page).waitFor({ timeout: 3000 });
  if (s.inside !== false) await s.fake.waitForReply('start_key_capture', starts + 1);
  await until('the recorder ready', async () => (await stage(s.page).getAttribute('data-ready')) === 'true', 5000);
}

/** Emits program key events one at a time, each after the previous reached the page. */
async function emitKeys(s, events) {
  for (const e of events) {
    assert.ok(s.fake.emit('key-capture', e), 'an event stream is open');
    await sleep(30);
  }
  await settle(100);
}

const shown = (page) => stage(page).getAttribute('data-shown');
const rowCombo = (page, combo) => row(page, combo).locator('.expander__control .key-caps').getAttribute('data-combo');

async function lastSaved(fake, check, timeoutMs = 5000) {
  const call = await fake.waitFor('a matching save', () => fake.callsOf('save_config').findLast((c) => check(c.args.config)), timeoutMs);
  return call.args.config;
}

/**
 * Records in the page every state the corner demo shows (its step, the
 * pointer, the window and the caption), as it changes: the demo moves on
 * by the page's own timers, which a test polling from outside can miss on
 * a busy machine.
 */
async function recordCornerDemo(picker) {
  await picker.evaluate((el) => {
    const state = () => {
      const p = el.querySelector('.corner-picker__pointer');
      const w = el.querySelector('.corner-picker__window');
      return `${el.dataset.step} ${p.dataset.x},${p.dataset.y} ${w.dataset.hidden} ${el.querySelector('.corner-picker__caption').textContent.trim()}`;
    };
    const seen = [state()];
    window.__cornerDemo = seen;
    new MutationObserver(() => {
      const now = state();
      if (seen.at(-1) !== now) seen.push(now);
    }).observe(el, { subtree: true, attributes: true, characterData: true, childList: true });
  });
  return () => picker.evaluate(() => window.__cornerDemo);
}

describe('hotkeys tab', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('the pointer over the tab pauses core only while the window has the focus; a blur ends the recorder too', BOUND, async () => {
    const s = await openHotkeys(browser, { answers: { start_key_capture: () => { throw new Error('无法独占键盘'); } } });
    try {
      const { page, fake } = s;
      // A window in the background: the document has no focus.
      await page.evaluate(() => {
        window.__focused = false;
        document.hasFocus = () => window.__focused;
      });
      const tab = await page.locator('.tab-page[data-tab-page="hotkeys"]').boundingBox();
      await page.mouse.move(tab.x + 40, tab.y + 10);
      await settle(400);
      assert.deepEqual(pauses(fake), [], 'no pause for a window without focus');

      await page.evaluate(() => {
        window.__focused = true;
        window.dispatchEvent(new Event('focus'));
      });
      await until('paused once the window has the focus', () => pauses(fake).at(-1) === false);
      await page.evaluate(() => {
        window.__focused = false;
        window.dispatchEvent(new Event('blur'));
      });
      await until('resumed on the blur', () => pauses(fake).at(-1) === true);

      // The recorder whose capture failed closes on the blur and lets go of its pause.
      await page.evaluate(() => {
        window.__focused = true;
        window.dispatchEvent(new Event('focus'));
      });
      await openRecorder(s, 'hide_hotkey');
      await page.evaluate(() => {
        window.__focused = false;
        window.dispatchEvent(new Event('blur'));
      });
      await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
      await until('resumed after the recorder closed', () => pauses(fake).at(-1) === true);
      await settle(300);
      assert.equal(pauses(fake).at(-1), true, 'nothing paused again');
    } finally {
      await s.close();
    }
  });

  it('records through the program\'s key capture; the pause holds until the recorder ended and the pointer left', BOUND, async () => {
    const s = await openHotkeys(browser);
    try {
      const { page, fake } = s;
      const tab = await page.locator('.tab-page[data-tab-page="hotkeys"]').boundingBox();
      await page.mouse.move(tab.x + 40, tab.y + 10);
      await until('paused by the pointer over the tab', () => pauses(fake).includes(false));

      await openRecorder(s, 'hide_hotkey');
      assert.equal(await shown(page), 'Ctrl+Q', 'the current combination first');
      await emitKeys(s, [key('Ctrl'), key('Ctrl+Shift'), key('Ctrl+Shift', ['K'])]);
      assert.equal(await shown(page), 'Ctrl+Shift+K');
      assert.equal(await stage(page).getAttribute('data-held'), 'true');
      // The pointer goes onto the dialog, off the tab: the recorder still holds the pause.
      const box = await stage(page).boundingBox();
      await page.mouse.move(box.x + 10, box.y + 10);
      await emitKeys(s, [key('Ctrl+Shift'), key('Ctrl'), key('')]);
      assert.equal(await shown(page), 'Ctrl+Shift+K');
      assert.equal(await stage(page).getAttribute('data-held'), 'false');
      assert.equal(await note(page, 'capture-failed').count(), 0, 'the program\'s capture is exclusive');
      await settle(200);
      assert.ok(!pauses(fake).includes(true), `no resume while recording: ${pauses(fake)}`);

      await recorder(page).locator('[data-action="save"]').click();
      await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
      await fake.waitForCall('stop_key_capture');
      assert.equal(await rowCombo(page, 'hide_hotkey'), 'Ctrl+Shift+K');
      await page.mouse.move(60, 400); // the navigation pane
      await until('monitoring resumed', () => pauses(fake).at(-1) === true);
      const config = await lastSaved(fake, (c) => c.hotkey.hide_hotkey === 'Ctrl+Shift+K');
      assert.equal(config.hotkey.hide_hook, false, 'one main key needs no hook');
    } finally {
      await s.close();
    }
  });

  for (const variant of [
    { name: 'keys reach the page while the program\'s capture runs', answers: {}, degraded: true },
    { name: 'the program cannot capture the keyboard', answers: { start_key_capture: () => { throw new Error('无法独占键盘'); } }, degraded: true },
    { name: 'outside the settings program', answers: {}, shell: '0', degraded: false },
  ]) {
    it(`records through the page's own listener: ${variant.name}`, BOUND, async () => {
      const s = await openHotkeys(browser, { answers: variant.answers, shell: variant.shell });
      s.inside = variant.shell !== '0';
      try {
        const { page, fake } = s;
        await openRecorder(s, 'hide_only_hotkey');
        assert.equal(await shown(page), '');
        await page.keyboard.down('Control');
        await page.keyboard.down('KeyB');
        await until('Ctrl+B held', async () => (await shown(page)) === 'Ctrl+B');
        await page.keyboard.up('KeyB');
        await page.keyboard.up('Control');
        await until('Ctrl+B taken', async () => (await stage(page).getAttribute('data-held')) === 'false');
        assert.equal(await shown(page), 'Ctrl+B');
        if (variant.degraded) {
          await note(page, 'capture-failed').waitFor({ timeout: 2000 });
          assert.equal((await note(page, 'capture-failed').innerText()).trim(), CAPTURE_FAILED);
        } else {
          await settle(200);
          assert.equal(await note(page, 'capture-failed').count(), 0);
          assert.deepEqual(fake.callsOf('start_key_capture'), []);
        }
        await recorder(page).locator('[data-action="save"]').click();
        await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
        assert.equal(await rowCombo(page, 'hide_only_hotkey'), 'Ctrl+B');
        if (s.inside) await lastSaved(fake, (c) => c.hotkey.hide_only_hotkey === 'Ctrl+B');
      } finally {
        await s.close();
      }
    });
  }

  it('a lone Escape cancels (page or program), Win+Esc records, a program-ended capture closes', BOUND, async () => {
    const s = await openHotkeys(browser);
    try {
      const { page, fake } = s;
      await openRecorder(s, 'show_only_hotkey');
      await page.keyboard.press('Escape');
      await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
      await fake.waitForCall('stop_key_capture', 1);

      await openRecorder(s, 'show_only_hotkey');
      await emitKeys(s, [key('', ['Esc'])]);
      await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
      await fake.waitForCall('stop_key_capture', 2);

      await openRecorder(s, 'show_only_hotkey');
      fake.emit('key-capture-stopped');
      await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
      assert.equal(await row(page, 'show_only_hotkey').locator('.hotkey-row__off').innerText(), '已关闭');

      await openRecorder(s, 'show_only_hotkey');
      await emitKeys(s, [key('Win'), key('Win', ['Esc']), key('Win'), key('')]);
      assert.equal(await shown(page), 'Win+Esc');
      await recorder(page).locator('[data-action="save"]').click();
      await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
      assert.equal(await rowCombo(page, 'show_only_hotkey'), 'Win+Esc');
      await lastSaved(fake, (c) => c.hotkey.show_only_hotkey === 'Win+Esc');
      await page.mouse.move(60, 400); // the navigation pane
      await until('monitoring resumed', () => pauses(fake).at(-1) === true);
    } finally {
      await s.close();
    }
  });

  it('asks whether a combination with one main key is taken while the hook is off, dropping stale answers', BOUND, async () => {
    const s = await openHotkeys(browser, { answers: { hotkey_taken: (args) => args.combo === 'Ctrl+Q' || args.combo === 'Alt+Q' } });
    try {
      const { page, fake } = s;
      const asked = () => fake.callsOf('hotkey_taken').map((c) => c.args.combo);
      await openRecorder(s, 'hide_hotkey');
      await note(page, 'taken').waitFor({ timeout: 3000 });
      assert.equal((await note(page, 'taken').innerText()).trim(), TAKEN);
      assert.deepEqual(asked(), ['Ctrl+Q']);

      // Modifier-only: no question, the note goes and the hook note comes.
      await emitKeys(s, [key('Ctrl'), key('')]);
      assert.equal(await shown(page), 'Ctrl');
      assert.equal(await note(page, 'taken').count(), 0);
      await note(page, 'hook-auto').waitFor({ timeout: 2000 });
      // Two main keys: no question either.
      await emitKeys(s, [key('', ['A']), key('', ['A', 'B']), key('', ['B']), key('')]);
      assert.equal(await shown(page), 'A+B');
      assert.deepEqual(asked(), ['Ctrl+Q']);

      // An answer that comes after the candidate changed is dropped.
      const held = fake.hold('hotkey_taken');
      await emitKeys(s, [key('Alt'), key('Alt', ['Q']), key('Alt'), key('')]);
      await held.arrived;
      await emitKeys(s, [key('Shift'), key('Shift', ['F3']), key('Shift'), key('')]);
      await fake.waitForReply((c) => c.name === 'hotkey_taken' && c.args.combo === 'Shift+F3');
      held.release(true);
      await settle(300);
      assert.deepEqual(asked(), ['Ctrl+Q', 'Alt+Q', 'Shift+F3']);
      assert.equal(await note(page, 'taken').count(), 0, 'the stale answer shows nothing');

      // Ctrl alone saved: the hook comes on, pass-through stays off and disabled.
      await emitKeys(s, [key('Ctrl'), key('')]);
      await recorder(page).locator('[data-action="save"]').click();
      await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
      const r = row(page, 'hide_hotkey');
      assert.equal(await rowCombo(page, 'hide_hotkey'), 'Ctrl');
      assert.equal(await r.locator('[data-switch="hook"]').getAttribute('aria-checked'), 'true');
      assert.equal(await r.locator('[data-switch="intercept"]').isDisabled(), true);
      assert.equal(await r.locator('[data-switch="intercept"]').getAttribute('aria-checked'), 'false');
      const config = await lastSaved(fake, (c) => c.hotkey.hide_hotkey === 'Ctrl');
      assert.equal(config.hotkey.hide_hook, true);

      // With the hook on nothing is asked.
      const before = asked().length;
      await openRecorder(s, 'hide_hotkey');
      await emitKeys(s, [key('Ctrl'), key('Ctrl', ['Q']), key('Ctrl'), key('')]);
      await settle(200);
      assert.equal(asked().length, before);
      assert.equal(await note(page, 'taken').count(), 0);
      // Clear, then save: the combination is empty and both switches are off limits.
      await recorder(page).locator('[data-action="clear"]').click();
      assert.equal(await recorder(page).locator('[data-action="clear"]').isDisabled(), true);
      await recorder(page).locator('[data-action="save"]').click();
      await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
      assert.equal(await r.locator('.hotkey-row__off').count(), 1);
      assert.equal(await r.locator('[data-switch="hook"]').isDisabled(), true);
    } finally {
      await s.close();
    }
  });

  it('turns pass-through off when the hook is off', BOUND, async () => {
    const load_config = withConfig((c) => {
      c.hotkey.hide_hook = true;
      c.hotkey.hide_intercept = true;
      c.hotkey.close_intercept = true; // hook off: forced off when shown
    });
    const s = await openHotkeys(browser, { answers: { load_config } });
    try {
      const { page, fake } = s;
      const r = row(page, 'hide_hotkey');
      await r.locator('.expander__chevron').click();
      assert.equal(await r.locator('[data-switch="intercept"]').getAttribute('aria-checked'), 'true');
      assert.equal(await r.locator('[data-switch="intercept"]').isDisabled(), false);
      await r.locator('[data-switch="hook"]').click();
      await until('pass-through off', async () => (await r.locator('[data-switch="intercept"]').getAttribute('aria-checked')) === 'false');
      const config = await lastSaved(fake, (c) => c.hotkey.hide_hook === false);
      assert.equal(config.hotkey.hide_intercept, false);
      assert.equal(config.hotkey.close_intercept, false);
    } finally {
      await s.close();
    }
  });

  it('mouse buttons, modifier recorder, clamped fields and the corner demo', BOUND, async () => {
    // core takes the configuration the page saves, so its status tells the
    // saved auto-hide switch: the page adopts core's switch from every status
    // poll while it has no edit of its own pending.
    let autoHide = false;
    const answers = {
      save_config: (args) => {
        autoHide = args.config?.setting?.auto_hide_enabled === true;
        return null;
      },
      core_status: () => coreStatus({ auto_hide_enabled: autoHide }),
    };
    const s = await openHotkeys(browser, { answers });
    try {
      const { page, fake } = s;
      // Left button on from its list row, with Ctrl+Shift recorded through the program.
      const left = page.locator('.mouse-row[data-button="left"]');
      assert.equal((await left.locator('.mouse-row__summary').innerText()).trim(), '未启用');
      await left.locator('.mouse-row__head').click();
      assert.equal((await left.locator('.mouse-row__summary').innerText()).trim(), '单击');
      assert.equal(await page.locator('.mouse-picker__part[data-part="left"]').getAttribute('aria-pressed'), 'true');
      await left.getByText('三击', { exact: true }).click();
      const starts = fake.callsOf('start_key_capture').length;
      await left.locator('[data-action="record"]').click();
      await fake.waitForReply('start_key_capture', starts + 1);
      await left.getByText('按住修饰键…', { exact: true }).waitFor({ timeout: 10000 });
      await emitKeys(s, [key('Ctrl'), key('Ctrl+Shift'), key('Ctrl+Shift', ['A']), key('Ctrl'), key('')]);
      await until('the modifiers taken', async () => (await left.locator('.modifier-recorder').getAttribute('data-recording')) === 'false');
      assert.equal((await left.locator('.mouse-row__summary').innerText()).trim(), 'Ctrl+Shift + 三击');
      let config = await lastSaved(fake, (c) => c.setting.mouse.left.modifiers === 'Ctrl+Shift', SAVE_WAIT_MS);
      assert.deepEqual(config.setting.mouse.left, { enabled: true, clicks: 3, modifiers: 'Ctrl+Shift' });
      // The drawing's part toggles too, from the keyboard.
      await page.locator('.mouse-picker__part[data-part="side1"]').focus();
      await page.keyboard.press('Enter');
      assert.equal((await page.locator('.mouse-row[data-button="side1"] .mouse-row__summary').innerText()).trim(), '单击');

      // Fields keep what was typed until they lose the focus.
      const multi = page.locator('[data-field="multi-click"] input');
      await multi.fill('20');
      assert.equal(await multi.inputValue(), '20');
      await multi.blur();
      assert.equal(await multi.inputValue(), '150');
      await page.locator('[data-switch="auto-hide"]').click();
      const idle = page.locator('[data-field="idle-time"] input');
      await idle.waitFor({ state: 'visible' });
      assert.equal(await idle.isDisabled(), false);
      await idle.fill('');
      await idle.blur();
      assert.equal(await idle.inputValue(), '5');
      // The save after the idle field's blur (a save may also come between
      // the field's emptying and its blur).
      config = await lastSaved(fake, (c) => c.setting.auto_hide_enabled === true && c.setting.auto_hide_time === 5, SAVE_WAIT_MS);
      assert.equal(config.setting.mouse.multi_click_ms, 150);

      // The corner demo: only the top-right corner, corner restore off → three steps in a loop.
      const picker = page.locator('.corner-picker');
      assert.equal((await picker.locator('.corner-picker__caption').innerText()).trim(), '点击屏幕的任意一角即可启用');
      const demo = await recordCornerDemo(picker);
      await picker.locator('[data-corner="top_right"]').click();
      // Once round the loop (3.2 s of the page's timers) and into the next.
      const seen = await until('the corner demo once round', async () => {
        const states = await demo();
        return states.length >= 5 ? states : null;
      }, 30000).catch(async (error) => {
        throw new Error(`${error.message}; seen: ${JSON.stringify(await demo())}`);
      });
      assert.deepEqual(seen.slice(0, 5), [
        '-1 160,92 false 点击屏幕的任意一角即可启用',
        '0 294,26 false 鼠标快速甩入右上角',
        '1 294,26 true 窗口已隐藏',
        '2 160,92 false 用热键让窗口重新显示',
        '0 294,26 false 鼠标快速甩入右上角',
      ]);
      config = await lastSaved(fake, (c) => c.setting.top_right_hide === true, SAVE_WAIT_MS);
      assert.equal(config.setting.top_left_hide, false);
    } finally {
      await s.close();
    }
  });

  for (const language of ['zh-CN', 'en']) {
    it(`looks right in ${language}, light and dark, with the recorder open`, BOUND, async () => {
      const load_config = withConfig((c) => {
        c.setting.language = language;
        c.hotkey.hide_only_hotkey = 'Ctrl+Alt';
        c.hotkey.hide_only_hook = true;
        c.setting.top_left_hide = true;
        c.setting.bottom_right_hide = true;
        c.setting.auto_hide_enabled = true;
        c.setting.mouse.side1 = { enabled: true, clicks: 1, modifiers: 'Ctrl' };
      });
      // core follows the pause, so the status bar shows it.
      let monitoring = true;
      const answers = {
        load_config,
        set_hotkeys_enabled: (args) => {
          monitoring = args.enabled === true;
          return true;
        },
        core_status: () => coreStatus({ monitoring, auto_hide_enabled: true }),
      };
      const s = await openHotkeys(browser, { answers, colorScheme: 'light' });
      try {
        const { page } = s;
        const scroller = page.locator('.content__scroller');
        const theme = (scheme) =>
          until(`the ${scheme} theme`, async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === scheme);
        const tabShots = async (scheme) => {
          await page.mouse.move(60, 700);
          await scroller.evaluate((el) => el.scrollTo(0, 0));
          await until('monitoring on', async () => (await page.locator('.status-bar__monitor--paused').count()) === 0);
          await s.screenshot(`hotkeys-${language}-${scheme}`);
          await page.locator('.mouse-picker').evaluate((el) => el.scrollIntoView({ block: 'start' }));
          await settle(100);
          await s.screenshot(`hotkeys-${language}-${scheme}-mouse`);
          await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
          await settle(100);
          await s.screenshot(`hotkeys-${language}-${scheme}-corners`);
          await scroller.evaluate((el) => el.scrollTo(0, 0));
        };
        await theme('light');
        await tabShots('light');

        // The recorder with keys held through the page's listener (the
        // capture is therefore marked as not exclusive), core paused.
        await openRecorder(s, 'hide_foreground_hotkey');
        await page.keyboard.down('Control');
        await page.keyboard.down('Alt');
        await page.keyboard.down('KeyH');
        await note(s.page, 'capture-failed').waitFor({ timeout: 2000 });
        await s.page.locator('.status-bar__monitor--paused').waitFor({ timeout: 3000 });
        await settle(100);
        await s.screenshot(`hotkeys-${language}-light-recorder`);
        await page.emulateMedia({ colorScheme: 'dark' });
        await theme('dark');
        await settle(100);
        await s.screenshot(`hotkeys-${language}-dark-recorder`);
        await page.keyboard.up('KeyH');
        await page.keyboard.up('Alt');
        await page.keyboard.up('Control');
        await recorder(page).locator('[data-action="cancel"]').click();
        await recorder(page).waitFor({ state: 'detached', timeout: 3000 });
        await tabShots('dark');
      } finally {
        await s.close();
      }
    });
  }
});
