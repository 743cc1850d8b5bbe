// The settings tabs against the real programs under Wine: a portable copy of
// veilmark-config.exe (headless test mode) and Veilmark.exe in a folder of
// their own, the update service pointed at the fake one, and a helper
// program whose windows the page lists and core hides. The page starts core
// itself; after() quits it over its pipe.
//
// In order, on one program start: a ticked window becomes a saved rule that
// core then hides; the freeze of that hide shows in the power tab's report;
// recording a hotkey through the page's own key listener pauses core's
// monitoring and resumes it once the pointer has left the tab; settings
// changed on three tabs survive a reload; screenshots of every tab with this
// data in three languages, light and dark; and last, an edit followed at
// once by the close button is in the file when the program has ended with 0.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  closeConfig,
  deadline,
  defaultConfig,
  endProcessesOf,
  exe,
  fileWhere,
  gotoTab,
  helperExe,
  launchBrowser,
  portableCopy,
  readConfig,
  runProgram,
  saveIdle,
  screenshotDir,
  quitCore,
  sendPipeCommand,
  sleep,
  startConfig,
  startFakeService,
  until,
  VIEWPORT,
  windowsPath,
} from './harness.mjs';


// The first helper's windows: the test ticks the first, the second has no rule,
// the third has a rule from an earlier run (same title and path, another
// handle).
const TICKED = '会议纪要.txt - 记事本';
const UNRULED = '季度报表.xlsx - 表格';
const EARLIER = '设计稿.psd - 画板';
// A second helper process whose only window a pattern names: once it is
// hidden the whole process is, so core freezes it.
const BANKING = '网上银行 - 浏览器';

function startingConfig(helperPath) {
  const config = defaultConfig();
  // This version's own file (core opens no settings by itself), the first-run
  // question answered, no foreground hiding (the helper's windows must stay
  // where no rule names them), and freezing on, so that a hide leaves totals.
  config.app_version = '3.2.0';
  config.relvio.analytics = false;
  Object.assign(config.setting, {
    language: 'zh-CN',
    hide_current: false,
    mute_after_hide: false,
    freeze_after_hide: true,
  });
  const rule = (fields) => ({ title: '', hwnd: 0, process: '', PID: 0, path: '', include_untitled: false, include_background: false, ...fields });
  config.window_rules = [
    rule({ title: EARLIER, process: 'page_window_helper.exe', PID: 4, path: helperPath }),
    rule({ title: '旧版合同.docx - 文档', hwnd: 4242, process: 'WINWORD.EXE', PID: 77, path: 'C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE' }),
    rule({ title: '无标题窗口', regex: '.*网上银行.*', include_background: true }),
  ];
  // A rule with a `regex` member, even an empty one, is a pattern rule.
  config.process_rules = [
    { process: 'WeChat.exe', path: 'C:\\Program Files\\Tencent\\WeChat\\WeChat.exe', by_name: false, include_untitled: false, include_background: false },
    { process: 'steam.exe', path: '', by_name: true, include_untitled: true, include_background: false },
    { process: '', path: '', regex: '.*game.*\\.exe', by_name: true, include_untitled: false, include_background: false },
  ];
  config.whitelist = [
    { process: 'Code.exe', path: '', by_name: true, ignore_hide: false, ignore_freeze: true, ignore_mute: false },
    { process: '', path: '', regex: '.*obs.*', by_name: true, ignore_hide: true, ignore_freeze: false, ignore_mute: true },
  ];
  return config;
}


const toggle = (page, label) => page.locator(`[role="switch"][aria-label="${label}"]`);
const combo = (page, label) => page.locator(`[role="combobox"][aria-label="${label}"]`);
const checked = async (locator) => (await locator.getAttribute('aria-checked')) === 'true';
const windowRow = (page, title) => page.locator('.window-row', { hasText: title });
const editor = (page, aria) => page.locator(`section[aria-label="${aria}"]`);
const hotkeyRow = (page, key) => page.locator(`.hotkey-row[data-hotkey="${key}"]`);
const recorder = (page) => page.locator('.dialog-layer[data-dialog="key-recorder"]');
/** The titles listed under the window list's heading of invisible windows. */
const hiddenTitles = (page) =>
  page.evaluate(() => {
    const heading = document.querySelector('.window-list__section');
    if (!heading) return [];
    const titles = [];
    for (let el = heading.nextElementSibling; el; el = el.nextElementSibling) {
      for (const row of el.querySelectorAll('.window-row__title')) titles.push(row.textContent.trim());
    }
    return titles;
  });
const monitorPaused = (page) => page.locator('.status-bar__monitor--paused').count().then((n) => n > 0);

async function choose(page, label, option) {
  const button = combo(page, label);
  await button.scrollIntoViewIfNeeded();
  await sleep(100);
  await button.click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

describe('settings tabs against core under Wine', () => {
  let browser;
  let context;
  let page;
  let app;
  let programs;
  let service;
  let helpers = [];
  let helperQuit;
  let closed = false;
  const consoleErrors = [];

  before(async () => {
    service = await startFakeService();
    programs = portableCopy(startingConfig(windowsPath(helperExe)));
    helperQuit = path.join(programs.dir, 'helper.quit');
    helpers = [
      runProgram([windowsPath(helperQuit), TICKED, UNRULED, EARLIER], {}, helperExe),
      runProgram([windowsPath(helperQuit), BANKING], {}, helperExe),
    ];
    browser = await launchBrowser();
    app = await startConfig([], { program: programs.program, env: { VEILMARK_UPDATE_SERVICE_URL: service.baseUrl } });
    context = await browser.newContext({ locale: 'zh-CN', reducedMotion: 'reduce', viewport: VIEWPORT, colorScheme: 'light' });
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    page = await context.newPage();
    page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
    await page.goto(app.url, { waitUntil: 'load' });
    await page.locator('footer.status-bar[data-core-state="running"]').waitFor({ timeout: 60000 });
  });

  after(async () => {
    const core = programs ? path.join(programs.dir, 'Veilmark.exe') : null;
    try {
      if (core) {
        const { ended, log } = await quitCore(programs.dir);
        assert.ok(ended, `core ended when asked to quit; its log ends:\n${log}`);
      }
    } finally {
      if (helperQuit) writeFileSync(helperQuit, '');
      const ended = await Promise.race([Promise.all(helpers.map((h) => h.exited)), deadline(10000)]);
      if (ended === 'timeout') await endProcessesOf(helperExe, 0);
      if (app && !closed) await closeConfig(app, page);
      await browser?.close();
      await service?.stop();
    }
  });

  it('turns a ticked window into a saved rule that core hides, and shows each rule\'s status', async () => {
    await gotoTab(page, 'binding');
    await page.locator('[title="刷新"]').first().click();
    await windowRow(page, TICKED).waitFor({ timeout: 20000 });
    const windowsEditor = editor(page, '窗口隐藏规则');
    // The rules the file brought: a window found again by title and path, a
    // closed one and a pattern.
    const status = (title) => windowsEditor.locator('.rule-row[data-row]', { hasText: title });
    await until('the earlier rule found again', async () => (await status(EARLIER).innerText()).includes('已重启·已追溯'));
    assert.ok((await status('旧版合同.docx').innerText()).includes('未找到 / 已关闭'));
    // The helper's group and its rule carry the program's icon as window_icons gave it.
    const groupIcon = page.locator('.window-group', { hasText: TICKED }).locator('.window-group__head img.process-icon');
    await until('the helper\'s icon', async () => (await groupIcon.count()) === 1);
    assert.match(await groupIcon.getAttribute('src'), /^data:image\/png;base64,/);

    await windowRow(page, TICKED).click();
    await windowsEditor.locator('[title="把左侧勾选的窗口加入隐藏列表"]').click();
    const saved = await fileWhere(programs.configFile, 'the ticked window saved as a rule', (c) => c.window_rules.some((r) => r.title === TICKED));
    const rule = saved.window_rules.find((r) => r.title === TICKED);
    assert.equal(rule.process.toLowerCase(), 'page_window_helper.exe');
    assert.equal(rule.path.toLowerCase(), windowsPath(helperExe).toLowerCase());
    assert.ok(rule.hwnd > 0 && rule.PID > 0);
    assert.equal('regex' in rule, false);
    assert.equal(saved.window_rules.length, 4, 'added once, after the rules of the file');
    await until('the new rule live', async () => (await status(TICKED).locator('[title="运行中"]').count()) === 1);
    await saveIdle(page);

    // core hides what the rules name, and only that.
    await page.locator('[title="更多选项"]').first().click();
    await page.getByText('后台进程', { exact: true }).first().click();
    await page.keyboard.press('Escape');
    const hidden = async () => {
      await page.locator('[title="刷新"]').first().click();
      await sleep(400);
      return hiddenTitles(page);
    };
    assert.deepEqual((await hidden()).filter((t) => [TICKED, UNRULED, EARLIER, BANKING].includes(t)), [], 'all shown before the hide');
    assert.equal(await sendPipeCommand({ cmd: 'hide' }, programs.dir), 0);
    let seen = [];
    let listedTitlesDebug = '';
    const listed = () => page.locator('.window-row__title').allInnerTexts();
    await until('core hid the ruled windows', async () => {
      seen = await hidden();
      listedTitlesDebug = (await listed()).join(' | ');
      return seen.includes(TICKED) && seen.includes(EARLIER) && seen.includes(BANKING);
    }, 30000).catch((e) => {
      throw new Error(`${e.message}; invisible: ${seen.join(' | ')}; listed: ${listedTitlesDebug}`);
    });
    assert.ok(!(await hiddenTitles(page)).includes(UNRULED), 'a window no rule names stays shown');
    assert.ok(await windowRow(page, UNRULED).isVisible());
    assert.equal(await sendPipeCommand({ cmd: 'show' }, programs.dir), 0);
    await until('core showed them again', async () => {
      const titles = await hidden();
      return !titles.includes(TICKED) && !titles.includes(BANKING);
    }, 30000);
  });

  it('shows the totals core keeps in the power tab', async () => {
    // The hide froze the second helper's process (all its windows were
    // hidden; the first keeps one shown); core wrote its totals.
    const statsFile = path.join(programs.dir, 'stats.json');
    const stats = await until('core\'s totals', () => {
      if (!existsSync(statsFile)) return null;
      const s = JSON.parse(readFileSync(statsFile, 'utf8'));
      return s.freeze_count > 0 ? s : null;
    }, 30000);
    await gotoTab(page, 'power');
    const tile = page.locator('[data-setting="冻结次数"] [data-value]');
    await until('the report shows core\'s count', async () => (await tile.count()) > 0 && (await tile.innerText()).trim() === String(stats.freeze_count), 15000);
    assert.equal(await page.locator('[data-action="reset-stats"]').isDisabled(), false);
    assert.ok((await page.locator('[data-since]').innerText()).length > 0);
  });

  it('records a hotkey through the page\'s keys, pausing core\'s monitoring until the pointer leaves', async () => {
    await gotoTab(page, 'hotkeys');
    await page.mouse.move(60, 700);
    await until('monitoring on', async () => !(await monitorPaused(page)), 20000);
    await hotkeyRow(page, 'hide_hotkey').locator('[data-action="edit"]').click();
    await recorder(page).waitFor({ timeout: 5000 });
    const stage = recorder(page).locator('.key-recorder__stage');
    await until('the recorder ready', async () => (await stage.getAttribute('data-ready')) === 'true', 10000);
    // core's own status, polled by the page, says monitoring is paused.
    await until('core paused', () => monitorPaused(page), 15000);
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await page.keyboard.down('KeyJ');
    await until('Ctrl+Alt+J held', async () => (await stage.getAttribute('data-shown')) === 'Ctrl+Alt+J');
    await page.keyboard.up('KeyJ');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    // Chromium's keys never pass Wine's hook: the page's own listener got
    // them while the program's capture ran, so the capture is marked.
    await recorder(page).locator('[data-note="capture-failed"]').waitFor({ timeout: 5000 });
    await recorder(page).locator('[data-action="save"]').click();
    await recorder(page).waitFor({ state: 'detached', timeout: 5000 });
    await fileWhere(programs.configFile, 'the new hotkey saved', (c) => c.hotkey.hide_hotkey === 'Ctrl+Alt+J');
    // The pointer rests over the tab: still paused for a while.
    const tab = await page.locator('[data-tab-page="hotkeys"]').boundingBox();
    await page.mouse.move(tab.x + tab.width / 2, tab.y + 40);
    await until('paused with the pointer over the tab', () => monitorPaused(page), 10000);
    await sleep(2500);
    assert.equal(await monitorPaused(page), true, 'the pointer over the tab holds the pause');
    await page.mouse.move(60, 700); // the navigation pane
    await until('core resumed', async () => !(await monitorPaused(page)), 20000);
  });

  it('keeps every setting changed on the page across a reload', async () => {
    await gotoTab(page, 'hide');
    await toggle(page, '隐藏后静音').click();
    await toggle(page, '隐藏前先最小化').click();
    await toggle(page, '同时隐藏设置窗口').click();
    await gotoTab(page, 'power');
    await toggle(page, '隐藏窗口时启用效率模式').click();
    await page.locator('[data-setting="进程范围"] .expander__chevron').click();
    await choose(page, '冻结范围', '进程及其全部子进程');
    await gotoTab(page, 'options');
    await choose(page, '日志保留', '30 天');
    await choose(page, '单击', '打开菜单');
    await fileWhere(programs.configFile, 'every edit saved', (c) =>
      c.setting.mute_after_hide === true &&
      c.setting.minimize_before_hide === true &&
      c.setting.hide_config_after_hide === false &&
      c.setting.efficiency_after_hide === true &&
      c.setting.power_scope === 'tree' &&
      c.setting.log_retention_days === 30 &&
      c.setting.tray_clicks.left === 'menu');
    await saveIdle(page);
    await page.reload({ waitUntil: 'load' });
    await page.locator('footer.status-bar[data-core-state="running"]').waitFor({ timeout: 30000 });
    await gotoTab(page, 'hide');
    assert.deepEqual(
      [await checked(toggle(page, '隐藏后静音')), await checked(toggle(page, '隐藏前先最小化')), await checked(toggle(page, '同时隐藏设置窗口'))],
      [true, true, false],
    );
    await gotoTab(page, 'power');
    assert.equal(await checked(toggle(page, '隐藏窗口时启用效率模式')), true);
    await page.locator('[data-setting="进程范围"] .expander__chevron').click();
    assert.equal((await combo(page, '冻结范围').innerText()).trim(), '进程及其全部子进程');
    await gotoTab(page, 'options');
    assert.equal((await combo(page, '日志保留').innerText()).trim(), '30 天');
    assert.equal((await combo(page, '单击').innerText()).trim(), '打开菜单');
    await gotoTab(page, 'hotkeys');
    assert.equal(await hotkeyRow(page, 'hide_hotkey').locator('.expander__control .key-caps').getAttribute('data-combo'), 'Ctrl+Alt+J');
  });

  it('looks right with real data in three languages, light and dark', async () => {
    if (!screenshotDir) return;
    mkdirSync(screenshotDir, { recursive: true });
    const languages = [
      ['zh-CN', '简体中文', '界面语言'],
      ['en', 'English', 'Display language'],
      ['zh-TW', '繁體中文', '介面語言'],
    ];
    let languageLabel = '界面语言';
    for (const [language, option, label] of languages) {
      await gotoTab(page, 'options');
      await choose(page, languageLabel, option);
      languageLabel = label;
      await combo(page, label).waitFor({ timeout: 5000 });
      await saveIdle(page);
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await until(`the ${scheme} theme`, async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === scheme);
        for (const tab of ['binding', 'whitelist', 'hotkeys', 'hide', 'power', 'options']) {
          await gotoTab(page, tab);
          await page.mouse.move(60, 700);
          if (tab === 'binding' || tab === 'whitelist') await page.locator('.window-row').first().waitFor({ timeout: 10000 });
          if (tab === 'power') await page.locator('[data-tile] [data-value]').first().waitFor({ timeout: 10000 });
          await page.locator('.content__scroller').evaluate((el) => el.scrollTo(0, 0));
          await sleep(250);
          await page.screenshot({ path: path.join(screenshotDir, `e2e-${tab}-${language}-${scheme}.png`), animations: 'disabled' });
          if (tab === 'power') {
            // The report with core's totals, at the foot of the tab.
            await page.locator('.content__scroller').evaluate((el) => el.scrollTo(0, el.scrollHeight));
            await sleep(250);
            await page.screenshot({ path: path.join(screenshotDir, `e2e-power-report-${language}-${scheme}.png`), animations: 'disabled' });
          }
        }
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await gotoTab(page, 'options');
    await choose(page, languageLabel, '简体中文');
    await combo(page, '界面语言').waitFor({ timeout: 5000 });
    await saveIdle(page);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  });

  it('writes an edit made just before the close button before the program ends with 0', async () => {
    await gotoTab(page, 'hide');
    const before = readConfig(programs.configFile).setting.minimize_before_hide;
    // Both clicks in one task: the 600 ms save is still pending at the close.
    await page.evaluate(() => {
      document.querySelector('[role="switch"][aria-label="隐藏前先最小化"]').click();
      document.querySelector('[title="关闭"], [aria-label="关闭"]').click();
    });
    const code = await Promise.race([app.exited, deadline(30000)]);
    closed = true;
    assert.equal(code, 0, 'the close ends the program with 0');
    assert.equal(readConfig(programs.configFile).setting.minimize_before_hide, !before, 'the edit is in the file');
    assert.deepEqual(consoleErrors.filter((e) => !/Failed to load resource|net::ERR/.test(e)), []);
  });
});
