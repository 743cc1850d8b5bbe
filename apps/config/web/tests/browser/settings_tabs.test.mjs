// The hiding, power and general tabs against the fake settings server: each
// control reaches the saved configuration, the conditions that disable
// controls, the enhanced-freeze reasons, the freezing tool's row, the
// efficiency report with its poll and reset, autostart, the core privilege
// button, the language switch, and screenshots of the three tabs.
//
// The page clock is installed: timers (the 600 ms saver, the 2000 ms status
// poll, the 5000 ms report poll) run only when a test moves it.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { defaultConfig, fail } from './fake_server.mjs';
import { coreStatus, launchBrowser, nextStatusPoll, openPage, settle, startupDone, until } from './harness.mjs';

const SAMPLE_STATS = {
  schema: 1,
  since: Date.parse('2025-12-01T08:00:00Z') / 1000,
  updated_at: Date.parse('2026-01-05T08:00:00Z') / 1000,
  freeze_count: 1284,
  efficiency_count: 932,
  freeze_seconds: 1_000_000,
  efficiency_seconds: 0,
  memory_freed_bytes: 150 * 1024 * 1024,
};

const loaded = (config) => ({ load_config: () => ({ config: structuredClone(config), fallback: null, schema_note: null }) });

async function gotoTab(page, id) {
  await page.locator(`button[data-tab="${id}"]`).click();
  await page.locator(`[data-tab-page="${id}"]`).waitFor({ timeout: 5000 });
}

// By attribute, not by role: a closed expander's rows are inert and hidden
// from the accessibility tree, yet their state is part of what is checked.
const toggle = (page, label) => page.locator(`[role="switch"][aria-label="${label}"]`);
const card = (page, label) => page.locator(`[data-setting="${label}"]`);
const combo = (page, label) => page.locator(`[role="combobox"][aria-label="${label}"]`);

async function checked(locator) {
  return (await locator.getAttribute('aria-checked')) === 'true';
}

async function choose(page, label, option) {
  // Scrolled into view first: a scroll closes an open list.
  const button = combo(page, label);
  await button.scrollIntoViewIfNeeded();
  await settle(100);
  await button.click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

/** Lets the 600 ms saver run and returns the configuration of the save it made. */
async function saved(s) {
  const before = s.fake.callsOf('save_config').length;
  await settle(50);
  await s.page.clock.runFor(600);
  const call = await s.fake.waitForReply('save_config', before + 1);
  return call.args.config;
}

/** One status poll with core answering `status`, applied by the page. */
async function poll(s, status) {
  s.fake.answer({ core_status: status });
  const m = s.fake.callsOf('autostart_status').length;
  await nextStatusPoll(s);
  // The page asks for the autostart state once it has taken core's answer.
  await s.fake.waitForReply('autostart_status', m + 1);
  await settle();
}

const toastText = (page) => page.locator('.toast').innerText();

describe('hiding, power and general tabs', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('hiding tab: every switch is saved, resuming needs pausing first, the tray icon switch needs the tray; help links go through open_external', async () => {
    const s = await openPage(browser, { clock: true, answers: { open_external: null } });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'hide');

      const resume = toggle(page, '恢复时继续播放');
      assert.equal(await resume.isDisabled(), true, 'resuming waits for pausing');
      assert.equal(await resume.getAttribute('title'), '需先开启「同时暂停播放」');
      const pauseCard = card(page, '同时暂停播放');
      assert.equal(await pauseCard.evaluate((e) => e.classList.contains('open')), false);

      for (const label of ['隐藏后静音', '同时隐藏前台窗口', '隐藏后隐藏托盘图标', '同时隐藏设置窗口', '同时暂停播放', '隐藏前先最小化']) {
        await toggle(page, label).click();
      }
      await until('the pause expander opens by itself', () => pauseCard.evaluate((e) => e.classList.contains('open')));
      assert.equal(await resume.isDisabled(), false);
      assert.equal(await resume.getAttribute('title'), null);
      await resume.click();

      const setting = (await saved(s)).setting;
      assert.deepEqual(
        [
          setting.mute_after_hide,
          setting.hide_current,
          setting.hide_icon_after_hide,
          setting.hide_config_after_hide,
          setting.send_before_hide,
          setting.resume_media_after_show,
          setting.minimize_before_hide,
        ],
        [false, false, true, false, true, true, true],
      );

      // The tray switch lives on the general tab; with the tray off the
      // tray-icon switch is disabled but keeps its value.
      await gotoTab(page, 'options');
      await toggle(page, '显示托盘图标').click();
      assert.equal((await saved(s)).setting.tray_enabled, false);
      await gotoTab(page, 'hide');
      assert.equal(await toggle(page, '隐藏后隐藏托盘图标').isDisabled(), true);
      assert.equal(await checked(toggle(page, '隐藏后隐藏托盘图标')), true);
      assert.equal(await card(page, '隐藏后隐藏托盘图标').getAttribute('aria-disabled'), 'true');

      await card(page, '如何隐藏任务栏上的托盘图标').click();
      await card(page, '打开任务栏设置').click();
      await until('two links opened', () => fake.callsOf('open_external').length === 2);
      assert.deepEqual(
        fake.callsOf('open_external').map((c) => c.args.url),
        ['https://veilmark.app/guide/hide-tray-icon', 'ms-settings:taskbar'],
      );
      fake.answer({ open_external: () => fail('打开失败（ShellExecute 返回 2）') });
      await card(page, '打开任务栏设置').click();
      await until('the failure toast', async () => (await toastText(page).catch(() => '')) === '打开链接失败：打开失败（ShellExecute 返回 2）');
    } finally {
      await s.close();
    }
  });

  it('power tab: a blocked enhanced freeze keeps its value, the reasons and the tool row follow core and the tool, freezing off disables its controls', async () => {
    const config = defaultConfig();
    config.setting.freeze_after_hide = true;
    config.setting.enhanced_freeze = true;
    const s = await openPage(browser, {
      clock: true,
      answers: {
        ...loaded(config),
        core_status: coreStatus({ running: false }),
        power_stats: SAMPLE_STATS,
        open_external: null,
      },
    });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'power');
      await card(page, '隐藏窗口时冻结进程').locator('.expander__chevron').click();

      const enhanced = toggle(page, '增强冻结');
      const enhancedCard = card(page, '增强冻结');
      await until('the blocked description', async () =>
        (await enhancedCard.innerText()).includes('当前不可用：核心未运行；程序目录缺少 pssuspend64.exe。'),
      );
      assert.equal(await enhanced.isDisabled(), true);
      assert.equal(await checked(enhanced), true, 'blocked, still on');
      assert.equal(await enhanced.getAttribute('title'), '核心未运行；程序目录缺少 pssuspend64.exe');

      // Another edit saves the whole configuration: enhanced freezing stays true.
      await toggle(page, '隐藏窗口时启用效率模式').click();
      await card(page, '进程范围').locator('.expander__chevron').click();
      await choose(page, '冻结范围', '进程及其全部子进程');
      await choose(page, '效率模式范围', '同一程序的所有进程');
      let setting = (await saved(s)).setting;
      assert.deepEqual(
        [setting.enhanced_freeze, setting.efficiency_after_hide, setting.power_scope, setting.efficiency_scope],
        [true, true, 'tree', 'image'],
      );

      // The tool row: missing, its download link, the program folder, a recheck that finds it.
      const row = card(page, 'pssuspend64.exe');
      assert.equal(await row.locator('[data-pssuspend-state]').innerText(), '未找到');
      await row.getByRole('button', { name: '下载 PsTools' }).click();
      await fake.waitForCall('open_external');
      assert.equal(fake.callsOf('open_external')[0].args.url, 'https://download.sysinternals.com/files/PSTools.zip');
      await row.getByRole('button', { name: '打开程序目录' }).click();
      await fake.waitForCall('open_program_dir');
      fake.answer({ pssuspend_available: true });
      await row.getByRole('button', { name: '重新检测' }).click();
      await until('the tool found', async () => (await row.locator('[data-pssuspend-state]').innerText()) === '已就位');
      assert.equal(await toastText(page), '已检测到 pssuspend64.exe');
      assert.equal(await row.getByRole('button', { name: '下载 PsTools' }).count(), 0);
      assert.equal(await row.getByRole('button', { name: '重新检测' }).count(), 0);

      // Core running without elevation, then elevated: one reason, then none.
      await poll(s, coreStatus({ running: true, elevated: false }));
      assert.equal(await enhanced.getAttribute('title'), '核心需以管理员身份运行');
      await poll(s, coreStatus({ running: true, elevated: true }));
      assert.equal(await enhanced.isDisabled(), false);
      assert.equal(await enhanced.getAttribute('title'), null);
      assert.equal((await enhancedCard.innerText()).includes('当前不可用'), false);

      // Freezing off: everything that depends on it is disabled and says why.
      await toggle(page, '隐藏窗口时冻结进程').click();
      assert.equal(await enhanced.isDisabled(), true);
      assert.equal(await enhanced.getAttribute('title'), '需先开启「隐藏窗口时冻结进程」');
      assert.equal(await toggle(page, '冻结后释放内存').isDisabled(), true);
      assert.equal(await toggle(page, '冻结后释放内存').getAttribute('title'), '需先开启「隐藏窗口时冻结进程」');
      assert.equal(await row.getByRole('button', { name: '打开程序目录' }).isDisabled(), true);
      assert.equal(await combo(page, '冻结范围').isDisabled(), true);
      assert.equal(await combo(page, '冻结范围').getAttribute('title'), '需先开启「隐藏窗口时冻结进程」');
      assert.equal(await combo(page, '效率模式范围').isDisabled(), false);
      setting = (await saved(s)).setting;
      assert.deepEqual([setting.freeze_after_hide, setting.enhanced_freeze], [false, true]);
      assert.equal(await card(page, '进程范围').evaluate((e) => e.classList.contains('expander--disabled')), false);
      await toggle(page, '隐藏窗口时启用效率模式').click();
      assert.equal(await card(page, '进程范围').evaluate((e) => e.classList.contains('expander--disabled')), true);
      assert.equal(await combo(page, '效率模式范围').getAttribute('title'), '需先开启「隐藏窗口时启用效率模式」');
    } finally {
      await s.close();
    }
  });

  it('power tab: the report shows the statistics, polls every 5000 ms only while shown and visible, and resets', async () => {
    const s = await openPage(browser, { clock: true, answers: { power_stats: SAMPLE_STATS } });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'power');
      await fake.waitForReply('power_stats');
      const figure = async (key) => {
        const tile = page.locator(`[data-tile="${key}"]`);
        return `${await tile.locator('[data-value]').innerText()} ${await tile.locator('[data-unit]').innerText()}`;
      };
      await until('the figures', async () => (await figure('power.statsFreeze')) === '1,284 次');
      assert.equal(await figure('lead'), '138 g');
      assert.equal(await figure('power.statsEfficiency'), '932 次');
      assert.equal(await figure('power.statsDuration'), '278 小时');
      assert.equal(await figure('power.statsEnergy'), '250 Wh');
      assert.equal(await figure('power.statsMemory'), '150 MB');
      assert.match(await page.locator('[data-tile="lead"]').innerText(), /约等于一棵树 2\.5 天的吸收量|2\.5/);
      assert.equal(await page.locator('[data-since]').innerText(), '自 2025年12月1日 起累计 · 电量与碳排放均为估算值');

      const polls = () => fake.callsOf('power_stats').length;
      const n = polls();
      await page.clock.runFor(4999);
      await settle();
      assert.equal(polls(), n);
      await page.clock.runFor(1);
      await until('the next poll', () => polls() === n + 1);
      await s.setVisibility('hidden');
      await page.clock.runFor(15000);
      await settle();
      assert.equal(polls(), n + 1, 'no poll while the page is hidden');
      await s.setVisibility('visible');
      await page.clock.runFor(5000);
      await until('polling again', () => polls() === n + 2);
      await gotoTab(page, 'hide');
      await page.clock.runFor(15000);
      await settle();
      assert.equal(polls(), n + 2, 'no poll once the tab is left');

      // Reset: a failure keeps the dialog open, success empties the report.
      await gotoTab(page, 'power');
      await until('a fetch on showing the tab', () => polls() === n + 3);
      fake.answer({ reset_power_stats: () => fail('核心拒绝') });
      await page.locator('[data-action="reset-stats"]').click();
      const dialog = page.locator('[data-dialog="reset-stats"]');
      await dialog.waitFor({ timeout: 3000 });
      assert.match(await dialog.innerText(), /累计的冻结次数、释放内存与节能数据将全部清零，且无法恢复。是否继续？/);
      await dialog.locator('[data-action="confirm"]').click();
      await until('the failure toast', async () => (await toastText(page).catch(() => '')) === '重置能效统计失败：核心拒绝');
      assert.equal(await dialog.isVisible(), true);
      const zero = { ...SAMPLE_STATS, since: 0, updated_at: 0, freeze_count: 0, efficiency_count: 0, freeze_seconds: 0, memory_freed_bytes: 0 };
      const held = fake.hold('reset_power_stats');
      fake.answer({ reset_power_stats: null, power_stats: zero });
      await dialog.locator('[data-action="confirm"]').click();
      await held.arrived;
      assert.equal(await dialog.locator('[data-action="confirm"]').isDisabled(), true, 'busy while the reset runs');
      assert.equal(await dialog.locator('[data-action="cancel"]').isDisabled(), true);
      held.release();
      // The dialog's leave transition waits for an animation frame of the page clock.
      await until('the dialog closed', async () => {
        await page.clock.runFor(50);
        return (await dialog.count()) === 0;
      });
      assert.equal(await toastText(page), '能效统计已重置');
      await until('asked again', () => polls() === n + 4);
      assert.match(await page.locator('[data-tile="lead"]').innerText(), /还没有攒下能效成绩/);
      assert.equal(await page.locator('[data-action="reset-stats"]').isDisabled(), true);
      assert.equal(await page.locator('[data-since]').innerText(), '尚未开始累计 · 电量与碳排放均为估算值');
    } finally {
      await s.close();
    }
  });

  it('general tab: autostart and its failures, the administrator switch, the privilege button', async () => {
    let autostart = { enabled: false, method: null };
    const s = await openPage(browser, {
      clock: true,
      answers: { autostart_status: () => autostart, set_autostart: () => fail('拒绝访问') },
    });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'options');
      const main = toggle(page, '开机自启');
      const admin = toggle(page, '以管理员身份自启');
      assert.equal(await admin.isDisabled(), true);
      assert.equal(await admin.getAttribute('title'), '需先开启「开机自启」');

      // set_autostart fails: the switch stays off.
      await main.click();
      await until('the failure toast', async () => (await toastText(page).catch(() => '')) === '设置开机自启失败：拒绝访问');
      assert.equal(await checked(main), false);
      assert.deepEqual(fake.callsOf('set_autostart')[0].args, { enabled: true, admin: false });

      // set_autostart succeeds but the status read fails: the switch goes back off.
      fake.answer({ set_autostart: null, autostart_status: () => fail('schtasks 超时') });
      await main.click();
      await until('the second failure toast', async () => (await toastText(page).catch(() => '')) === '设置开机自启失败：schtasks 超时');
      assert.equal(await checked(main), false);

      fake.answer({
        set_autostart: (args) => {
          autostart = { enabled: args.enabled, method: args.enabled ? 'task' : null };
          return null;
        },
        autostart_status: () => autostart,
      });
      await main.click();
      await until('autostart on', () => checked(main));
      await until('the done toast', async () => (await toastText(page).catch(() => '')) === '已开启开机自启');
      assert.equal(await page.locator('[data-autostart-method]').innerText(), '方式：计划任务');
      assert.equal(await card(page, '开机自启').evaluate((e) => e.classList.contains('open')), true, 'opened by its switch');
      assert.equal(await admin.isDisabled(), false);
      await admin.click();
      await until('the administrator change', () => fake.callsOf('set_autostart').length === 4);
      assert.deepEqual(fake.callsOf('set_autostart')[3].args, { enabled: true, admin: true });
      assert.equal((await saved(s)).setting.autostart_admin, true, 'the administrator switch is an ordinary setting');
      autostart = { enabled: true, method: 'registry' };
      await poll(s, coreStatus());
      assert.equal(await page.locator('[data-autostart-method]').innerText(), '方式：注册表启动项');

      // Privilege: unelevated → restart as administrator (busy meanwhile); elevated → disabled; stopped → start.
      const card_ = card(page, '核心权限');
      const button = card_.locator('[data-action="elevate"]');
      assert.equal(await card_.locator('[data-privilege]').innerText(), '普通用户');
      assert.equal(await button.innerText(), '以管理员身份重启');
      const held = fake.hold('restart_core');
      await button.click();
      const restart = await held.arrived;
      assert.deepEqual(restart.args, { elevated: true });
      assert.equal(await button.isDisabled(), true, 'busy while the restart runs');
      held.release();
      await until('enabled again', async () => !(await button.isDisabled()));
      await poll(s, coreStatus({ elevated: true }));
      assert.equal(await card_.locator('[data-privilege]').innerText(), '管理员');
      assert.equal(await button.isDisabled(), true, 'nothing to gain');
      await poll(s, coreStatus({ running: false }));
      assert.equal(await card_.locator('[data-privilege]').innerText(), '核心未运行');
      assert.equal(await button.innerText(), '以管理员身份启动');
      await button.click();
      await until('start as administrator', () => fake.callsOf((c) => c.name === 'start_core' && c.args.elevated === true).length === 1);
    } finally {
      await s.close();
    }
  });

  it('general tab: tray, badges and notifications, logs, privacy; the language select switches every text at once', async () => {
    const config = defaultConfig();
    config.setting.log_retention_days = 10; // no option carries it
    const s = await openPage(browser, { clock: true, answers: { ...loaded(config), open_external: null } });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'options');
      assert.equal(await combo(page, '日志保留').innerText(), '', 'a retention no option carries shows no label');

      // Tray: the click actions and tooltip, then the badges and notifications.
      await choose(page, '单击', '打开菜单');
      await toggle(page, '显示悬停提示').click();
      await card(page, '状态圆点').locator('.expander__chevron').click();
      await choose(page, '红色', '不显示');
      await choose(page, '蓝色', '热键监听已暂停');
      await card(page, '系统通知').locator('.expander__chevron').click();
      await toggle(page, '隐藏窗口').click();
      await toggle(page, '核心启动').click();
      const red = card(page, '红色').locator('.settings-card__icon');
      assert.match(await red.evaluate((e) => e.style.color), /color-mix/, 'a badge without a state is faded');
      assert.equal(await card(page, '蓝色').locator('.settings-card__icon').evaluate((e) => e.style.color), 'rgb(33, 150, 243)');
      let saving = await saved(s);
      assert.deepEqual(saving.setting.tray_clicks, { left: 'menu', double: 'settings', right: 'menu' });
      assert.equal(saving.setting.tray_show_tooltip, false);
      assert.deepEqual(saving.setting.tray_badges, { red: '', green: 'auto_hide', yellow: 'hide_current', blue: 'monitor_paused' });
      assert.equal(saving.notifications.on_hide, true);
      assert.equal(saving.notifications.on_start, false);
      assert.equal(saving.setting.log_retention_days, 10, 'and keeps its value');

      // Tray off: the warning appears, its sub-settings and the badges are disabled.
      assert.equal(await page.locator('[data-tray-off-note]').count(), 0);
      await toggle(page, '显示托盘图标').click();
      await page.locator('[data-tray-off-note]').waitFor({ timeout: 3000 });
      assert.equal(await page.locator('[data-tray-off-note]').innerText(), '托盘图标已关闭：再次运行 Veilmark 仍可打开本界面。');
      assert.equal(await page.locator('[data-tray-off-note]').getAttribute('data-severity'), 'warning');
      assert.equal(await combo(page, '单击').isDisabled(), true);
      assert.equal(await combo(page, '红色').isDisabled(), true);
      assert.equal(await toggle(page, '显示悬停提示').isDisabled(), true);
      assert.equal(await card(page, '状态圆点').evaluate((e) => e.classList.contains('expander--disabled')), true);
      const note = page.locator('.info-bar', { hasText: '多个状态同时满足时，按红 > 绿 > 黄 > 蓝的优先级显示' });
      assert.equal(await note.getAttribute('aria-disabled'), 'true');
      assert.equal(await toggle(page, '隐藏窗口').isDisabled(), false, 'notifications do not need the tray');

      // Logs: retention off disables the level, which keeps its value.
      await choose(page, '日志级别', '调试');
      await choose(page, '日志保留', '关闭');
      assert.equal(await combo(page, '日志级别').isDisabled(), true);
      assert.equal(await combo(page, '日志级别').innerText(), '调试');
      saving = await saved(s);
      assert.deepEqual([saving.setting.log_retention_days, saving.setting.log_level, saving.setting.tray_enabled], [0, 'debug', false]);

      // Privacy: the switch answers the consent with source "settings".
      const analytics = toggle(page, '匿名使用统计');
      assert.equal(await checked(analytics), true);
      await analytics.click();
      await fake.waitForCall('analytics_set_consent');
      assert.deepEqual(fake.callsOf('analytics_set_consent').at(-1).args, { granted: false });
      assert.equal(await checked(analytics), false);
      assert.equal((await saved(s)).relvio.analytics, false);

      // Language: English at once, everywhere, and saved.
      await choose(page, '界面语言', 'English');
      await until('English', async () => (await page.locator('.content__title-text').innerText()) === 'General');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.equal(await page.locator('button[data-tab="power"]').innerText(), 'Power & Memory');
      assert.equal(await page.locator('.status-bar').first().innerText().then((t) => /Core running/.test(t)), true);
      assert.equal(await combo(page, 'Display language').innerText(), 'English');
      assert.equal(await page.locator('[data-tray-off-note]').innerText(), 'The tray icon is off: running Veilmark again still opens this window.');
      assert.equal(await combo(page, 'Log level').innerText(), 'Debug');
      const body = await page.locator('[data-tab-page="options"]').innerText();
      assert.equal(/[\u4e00-\u9fff]/.test(body.replace(/简体中文|繁體中文/g, '')), false, 'no Chinese left on the tab');
      assert.equal((await saved(s)).setting.language, 'en');
      await card(page, 'Privacy statement').click();
      await until('the privacy link', () => fake.callsOf('open_external').length === 1);
      assert.equal(fake.callsOf('open_external')[0].args.url, 'https://veilmark.app/en/privacy');
    } finally {
      await s.close();
    }
  });

  it('looks finished in each language and theme (screenshots of the three tabs)', async () => {
    const config = defaultConfig();
    Object.assign(config.setting, { freeze_after_hide: true, enhanced_freeze: true, send_before_hide: true, efficiency_after_hide: true });
    for (const language of ['zh-CN', 'en', 'zh-TW']) {
      config.setting.language = language;
      const s = await openPage(browser, {
        answers: { ...loaded(config), power_stats: SAMPLE_STATS, autostart_status: { enabled: true, method: 'task' } },
      });
      try {
        const { page, fake } = s;
        await startupDone(fake);
        const scroller = page.locator('.content__scroller');
        // The theme follows the system ("auto"): each shot is taken once light, once dark.
        // Traditional Chinese shares the layout of Simplified Chinese: only the
        // two busiest views of it are kept.
        const shots = async (name) => {
          if (language === 'zh-TW' && name !== 'power-report' && name !== 'options-tray-off') return;
          await page.mouse.move(640, 60);
          for (const colorScheme of ['light', 'dark']) {
            await page.emulateMedia({ colorScheme });
            await until(`the ${colorScheme} theme`, async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === colorScheme);
            await settle(200);
            await s.screenshot(`tab-${name}-${language}-${colorScheme}`);
          }
        };
        await gotoTab(page, 'hide');
        await page.locator('[data-tab-page="hide"] .expander__chevron').first().click();
        await shots('hide');
        await gotoTab(page, 'power');
        await fake.waitForReply('power_stats');
        for (const chevron of await page.locator('[data-tab-page="power"] .expander__chevron').all()) await chevron.click();
        await shots('power');
        await scroller.evaluate((e) => e.scrollTo(0, e.scrollHeight));
        await shots('power-report');
        await gotoTab(page, 'options');
        await shots('options');
        for (const chevron of (await page.locator('[data-tab-page="options"] .expander__chevron').all()).slice(2)) await chevron.click();
        await page.locator('[data-tab-page="options"] [data-group]').nth(2).evaluate((e) => e.scrollIntoView({ block: 'start' }));
        await shots('options-tray');
        // The tray off: the warning under its expander, the badges and their note dimmed.
        await page.locator('[data-tab-page="options"] [data-group]').nth(2).locator('[role="switch"]').first().click();
        await page.locator('[data-tab-page="options"] [data-group]').nth(2).locator('.expander__chevron').first().click();
        await page.locator('[data-tray-off-note]').waitFor({ timeout: 3000 });
        await page.locator('[data-tab-page="options"] [data-group]').nth(2).evaluate((e) => e.scrollIntoView({ block: 'start' }));
        await shots('options-tray-off');
        await scroller.evaluate((e) => e.scrollTo(0, e.scrollHeight));
        await shots('options-end');
      } finally {
        await s.close();
      }
    }
  });
});
