// The about tab, the update service's dialogs, the error report, the usage
// statistics question, the window recovery tool and the search against the
// real programs under Wine: a portable copy of veilmark-config.exe (headless
// test mode) and Veilmark.exe in a folder of their own, the update service
// pointed at the fake one (which answers an update, two announcements and
// the feedback routes, and records every request), and a helper program
// whose window the recovery tool acts on.
//
// One program start. Its configuration comes from a newer schema (so the
// page opens an error report at load) and has no answer to the statistics
// question, so the page starts with the update dialog over the error report
// over the question. In order: the update dialog; the report's upload, sent
// only on the click; usage events dropped before consent and sent after;
// the announcement after the question, remembered as seen in the file;
// feedback from the about tab; the recovery tool and the about tab opened
// by second starts; the recovery tool acting on the helper with core
// stopped; a search; then the same dialogs again in English and Traditional
// Chinese (the file rewritten and the page reloaded) for their screenshots.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  BRIDGE_LOG,
  closeConfig,
  deadline,
  defaultConfig,
  endProcessesOf,
  exe,
  fileWhere,
  gotoTab,
  helperExe,
  launchBrowser,
  pageCalls,
  portableCopy,
  processesOf,
  readConfig,
  runProgram,
  saveIdle,
  screenshotDir,
  quitCore,
  sleep,
  startConfig,
  startFakeService,
  until,
  VIEWPORT,
  windowsPath,
} from './harness.mjs';

const HELPER_TITLE = '误隐藏的窗口 - 记事本';

// ---- what the fake update service answers, per language ----------------------

const SERVICE_TEXTS = {
  'zh-CN': {
    versionTitle: '更快的隐藏与恢复',
    versionNotes: '- 隐藏速度提升约 **30%**\n- 修复托盘图标偶尔消失\n\n详见 https://veilmark.example/notes.',
    news: ['服务维护通知', '本周六 **02:00** 起维护约一小时。'],
    pinned: ['Veilmark 3.3 即将发布', '新版本带来 [更多隐藏规则](https://veilmark.example/3.3) 与更省电的冻结。'],
  },
  en: {
    versionTitle: 'Faster hiding and restoring',
    versionNotes: '- Hiding is about **30%** faster\n- Fixed the tray icon sometimes vanishing\n\nSee https://veilmark.example/notes.',
    news: ['Scheduled maintenance', 'The service is down for about an hour from **02:00** on Saturday.'],
    pinned: ['Veilmark 3.3 is coming', 'The new version brings [more hiding rules](https://veilmark.example/3.3) and a thriftier freeze.'],
  },
  'zh-TW': {
    versionTitle: '更快的隱藏與還原',
    versionNotes: '- 隱藏速度提升約 **30%**\n- 修正系統匣圖示偶爾消失\n\n詳見 https://veilmark.example/notes.',
    news: ['服務維護通知', '本週六 **02:00** 起維護約一小時。'],
    pinned: ['Veilmark 3.3 即將推出', '新版本帶來 [更多隱藏規則](https://veilmark.example/3.3) 與更省電的凍結。'],
  },
};

function versionItem(texts) {
  return {
    id: 'v330', version: '3.3.0', comparable_version: '3.3.0', title: texts.versionTitle, content: texts.versionNotes,
    download_url: null,
    download_links: [{ url: 'https://veilmark.example/download/3.3.0/Veilmark-setup.exe', name: 'Setup', platform: 'windows' }],
    forced: false, is_latest: true, is_preview: false, is_milestone: false, is_deprecated: false,
    published_at: 1765670400, created_at: 1765670400,
  };
}

/** The service's answers in a language; they serve every later request. */
async function scriptService(service, language) {
  const texts = SERVICE_TEXTS[language];
  const ok = (body, status = 200) => [{ status, body }];
  await service.script('GET', '', ok({
    id: 'p', project_key: 'oskvell-veilmark', name: 'Veilmark', website_url: 'https://veilmark.example/',
    author: 'Oskvell', stats_retention_days: 1, event_collection_enabled: true, event_retention_days: 1,
    created_at: 1, updated_at: 1,
  }), true);
  await service.script('POST', '/versions/check-update', ok({
    should_update: true, required: false, reason_codes: ['newer'], current_version: '3.2.0',
    current_comparable_version: '3.2.0', latest_version: versionItem(texts), target_version: versionItem(texts),
    milestone: { current: false, latest: false, target_is_milestone: false },
  }), true);
  // The pinned one comes second: it is the one that pops up.
  const announcement = (id, [title, content], pinned, at) => ({
    id, title, content, is_pinned: pinned, is_hidden: false, platforms: ['windows'], author: pinned ? 'Oskvell' : null,
    published_at: at, created_at: at, updated_at: at,
  });
  await service.script('GET', '/announcements', ok({
    data: [announcement('notice-7', texts.news, false, 1765497600), announcement('preview-33', texts.pinned, true, 1765324800000)],
    total: 2,
  }), true);
  await service.script('GET', '/feedbacks/options', ok({
    project_key: 'oskvell-veilmark', github_forward_available: true, contact_required_for_forward: true,
  }), true);
  await service.script('POST', '/feedbacks', ok({ id: 'f1', content: 'x', is_hidden: false, forwarded_to_github: true, created_at: 9 }, 201), true);
  await service.script('POST', '/logs', ok({ id: 'l1', level: 3, content: 'x', created_at: 9 }, 201), true);
  await service.script('POST', '/events', ok({ accepted: 2, skipped: 0, suppressed: false }), true);
}

// ---- the configuration ---------------------------------------------------------

/**
 * A file from a newer schema (the page reports it at load), without an
 * answer to the statistics question and with no announcement seen.
 */
function startingConfig(base, language) {
  const config = structuredClone(base);
  config.version = 'v9.0.0.0';
  config.app_version = '3.2.0';
  config.setting.language = language;
  config.setting.hide_current = false;
  config.relvio.analytics = null;
  config.relvio.analytics_consent_sent = false;
  config.relvio.seen_announcement_id = '';
  return config;
}


// ---- the page's own calls ------------------------------------------------------


// ---- the page ------------------------------------------------------------------

const layer = (page, name) => page.locator(`.dialog-layer[data-dialog="${name}"]`);
const currentTab = (page) => page.locator('main.content').getAttribute('data-tab');
const toastText = (page) => page.locator('.toast').innerText();

async function shoot(page, name, language) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  await page.mouse.move(5, 740);
  await sleep(250);
  await page.screenshot({ path: path.join(screenshotDir, `e2e-${name}-${language}.png`), animations: 'disabled' });
}

/** The service's requests to a route suffix of the project (method and suffix). */
async function serviceRequests(service, method, suffix) {
  const all = await service.requests();
  return all.filter((r) => r.method === method && r.target.split('?')[0].endsWith(`/oskvell%2Dveilmark${suffix}`));
}

// ---- the helper ----------------------------------------------------------------

function helperStatus(file) {
  try {
    const text = readFileSync(file, 'utf8');
    const beat = /^beat (\d+)$/m.exec(text);
    const visible = [...text.matchAll(/^visible ([01])$/gm)].map((m) => m[1] === '1');
    return beat && visible.length > 0 ? { beat: Number(beat[1]), visible: visible[0] } : null;
  } catch {
    return null; // not written yet
  }
}

/** Whether the helper's loop still turns over `ms` (it cannot while frozen). */
async function helperRuns(file, ms = 1200) {
  const first = helperStatus(file);
  await sleep(ms);
  const second = helperStatus(file);
  return first !== null && second !== null && second.beat > first.beat;
}

describe('about tab, service dialogs and recovery tool against the programs under Wine', () => {
  let browser;
  let context;
  let page;
  let app;
  let programs;
  let service;
  let helper;
  let helperQuit;
  let helperFile;
  const base = defaultConfig();
  const consoleErrors = [];

  before(async () => {
    service = await startFakeService();
    await scriptService(service, 'zh-CN');
    programs = portableCopy(startingConfig(base, 'zh-CN'));
    helperQuit = path.join(programs.dir, 'helper.quit');
    helperFile = path.join(programs.dir, 'helper.status');
    helper = runProgram(['--status', windowsPath(helperFile), windowsPath(helperQuit), HELPER_TITLE], {}, helperExe);
    browser = await launchBrowser();
    app = await startConfig([], { program: programs.program, env: { VEILMARK_UPDATE_SERVICE_URL: service.baseUrl } });
    context = await browser.newContext({ locale: 'zh-CN', reducedMotion: 'reduce', viewport: VIEWPORT, colorScheme: 'light' });
    await context.addInitScript(BRIDGE_LOG);
    page = await context.newPage();
    page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
    await page.goto(app.url, { waitUntil: 'load' });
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
      if (helper && (await Promise.race([helper.exited, deadline(10000)])) === 'timeout') await endProcessesOf(helperExe, 0);
      if (app) await closeConfig(app, page);
      await browser?.close();
      await service?.stop();
    }
  });

  it('uploads the error report as shown, and only when the user asks', async () => {
    const dialog = layer(page, 'error-report');
    await dialog.waitFor({ timeout: 60000 });
    // A report of an error lies above every other dialog, the update dialog
    // among them, which waits under it, out of reach.
    const update = layer(page, 'update');
    await update.waitFor({ timeout: 60000 });
    assert.equal(await update.evaluate((el) => el.closest('[inert]') !== null), true, 'the update dialog lies under the report');
    assert.equal(await dialog.evaluate((el) => el.closest('[inert]') !== null), false, 'the report is within reach');
    assert.match(await dialog.locator('.error-report__message').innerText(), /配置/);
    assert.match(await dialog.locator('.error-report__detail').innerText(), /schema/);
    // What the upload will carry: the message, the detail and whatever log
    // of core's run there was when the report opened (core was only being
    // started then).
    await until('the current run\'s log asked for', async () => (await pageCalls(page, 'current_session_log')).some((c) => c.reply), 10000);
    const text = await dialog.locator('.error-report__text').textContent();
    assert.match(text, /^错误：配置文件来自更高版本.+\n详情：配置来自更高的 schema 版本（v9\.0\.0\.0 > /s);
    await shoot(page, 'dialog-error-report', 'zh-CN');
    // Shown since the page loaded, and nothing has gone to the service.
    assert.deepEqual(await serviceRequests(service, 'POST', '/logs'), [], 'no upload before the click');
    await dialog.locator('[data-action="report"]').click();
    const [upload] = await until('the upload at the service', async () => {
      const got = await serviceRequests(service, 'POST', '/logs');
      return got.length > 0 ? got : null;
    }, 20000);
    const body = JSON.parse(upload.body);
    assert.deepEqual(Object.keys(body), ['level', 'content', 'device_info']);
    assert.equal(body.level, 3);
    assert.equal(body.content, text, 'the report text as shown');
    assert.deepEqual(Object.keys(body.device_info), ['app_version', 'os']);
    assert.equal(body.device_info.app_version, '3.2.0');
    assert.ok(body.device_info.os.length > 0);
    await until('the thanks', async () => (await toastText(page)).includes('已上报，谢谢！'), 5000);
    await dialog.waitFor({ state: 'detached', timeout: 5000 });
    assert.equal((await serviceRequests(service, 'POST', '/logs')).length, 1, 'one upload');
  });

  it('opens the update dialog when the service answers an update, over the other start-up dialogs', async () => {
    const dialog = layer(page, 'update');
    await dialog.waitFor({ timeout: 60000 });
    assert.equal((await dialog.locator('.dialog__title').innerText()).trim(), '发现新版本');
    assert.equal((await dialog.locator('.update-dialog__version').innerText()).trim(), '3.3.0');
    assert.match(await dialog.locator('.update-dialog__current').innerText(), /当前版本 3\.2\.0 · 发布于 2025/);
    assert.equal((await dialog.locator('.update-dialog__title').innerText()).trim(), SERVICE_TEXTS['zh-CN'].versionTitle);
    // The notes through the page's Markdown: a list, strong type and a link without its full stop.
    assert.equal(await dialog.locator('.markdown li').count(), 2);
    assert.equal(await dialog.locator('.markdown strong').innerText(), '30%');
    assert.equal(await dialog.locator('.markdown a.md-link').getAttribute('data-href'), 'https://veilmark.example/notes');
    assert.equal(await dialog.locator('[data-action="later"]').count(), 1, 'not a required update');
    // The statistics question waits under it.
    assert.equal(await layer(page, 'consent').count(), 1);
    const checks = await serviceRequests(service, 'POST', '/versions/check-update');
    assert.deepEqual(JSON.parse(checks[0].body), { current_version: '3.2.0', current_comparable_version: '3.2.0', include_preview: false, locale: 'zh-CN' });
    await shoot(page, 'dialog-update', 'zh-CN');
    await dialog.locator('[data-action="later"]').click();
    await dialog.waitFor({ state: 'detached', timeout: 5000 });
  });

  it('drops usage events until the statistics question is answered yes, then sends them', async () => {
    const dialog = layer(page, 'consent');
    await dialog.waitFor({ timeout: 10000 });
    // The page tracked events meanwhile (the update check among them); the
    // program dropped them, so a flush has nothing to send.
    await until('the update check tracked', async () =>
      (await pageCalls(page, 'analytics_track')).some((c) => c.args.event === 'update_checked' && c.reply), 10000);
    const early = await page.evaluate(() => window.__call('analytics_flush'));
    assert.equal(early.ok, null, JSON.stringify(early));
    assert.deepEqual(await serviceRequests(service, 'POST', '/events'), [], 'nothing sent before the answer');
    await page.keyboard.press('Escape');
    await sleep(300);
    assert.equal(await dialog.count(), 1, 'Escape does not dismiss the question');
    assert.equal(await layer(page, 'announcement').count(), 0, 'the announcement waits for the answer');
    await shoot(page, 'dialog-consent', 'zh-CN');

    const featuresBefore = (await pageCalls(page, 'analytics_track')).filter((c) => c.args.event === 'features').length;
    await dialog.locator('[data-action="agree"]').click();
    await dialog.waitFor({ state: 'detached', timeout: 10000 });
    await fileWhere(programs.configFile, 'the answer saved', (c) => c.relvio.analytics === true && c.relvio.analytics_consent_sent === true);
    // After a first yes the page reports the answer and the features in use.
    await until('the features event tracked again', async () =>
      (await pageCalls(page, 'analytics_track')).filter((c) => c.args.event === 'features' && c.reply).length > featuresBefore, 15000);
    const flushed = await page.evaluate(() => window.__call('analytics_flush'));
    assert.equal(flushed.ok, null, JSON.stringify(flushed));
    // Every batch so far (the client's own timer may have sent one too).
    const events = (await serviceRequests(service, 'POST', '/events')).flatMap((r) => JSON.parse(r.body).events);
    const names = events.map((e) => e.name);
    assert.ok(names.includes('analytics_consent') && names.includes('features'), names.join(','));
    assert.ok(!names.includes('update_checked') && !names.includes('core_action'), `events from before the answer: ${names}`);
    assert.equal(events.find((e) => e.name === 'analytics_consent').properties.source, 'first_run');
    assert.equal(names.filter((n) => n === 'features').length, 1, 'the features from before the answer were dropped');
  });

  it('pops up the pinned announcement after the question and remembers it as seen', async () => {
    const dialog = layer(page, 'announcement');
    await dialog.waitFor({ timeout: 10000 });
    const [title] = SERVICE_TEXTS['zh-CN'].pinned;
    assert.equal((await dialog.locator('.announcement__title').innerText()).trim(), title);
    assert.match(await dialog.locator('.announcement__meta').innerText(), /Oskvell ·\s*2025/);
    assert.equal(await dialog.locator('.markdown a.md-link').getAttribute('data-href'), 'https://veilmark.example/3.3');
    const [list] = await serviceRequests(service, 'GET', '/announcements');
    assert.match(list.target, /\/announcements\?limit=20&platform=windows&version=3\.2\.0&locale=zh-CN$/);
    await shoot(page, 'dialog-announcement', 'zh-CN');
    assert.equal(readConfig(programs.configFile).relvio.seen_announcement_id, '', 'not seen before it is closed');
    await dialog.locator('[data-action="got-it"]').click();
    await dialog.waitFor({ state: 'detached', timeout: 5000 });
    await fileWhere(programs.configFile, 'the announcement marked as seen', (c) => c.relvio.seen_announcement_id === 'preview-33', 5000);
  });

  it('sends feedback with its rating, contact and forwarding from the about tab', async () => {
    await gotoTab(page, 'about');
    const tab = page.locator('[data-tab-page="about"]');
    await tab.locator('[data-announcement="preview-33"]').waitFor({ timeout: 10000 });
    assert.equal(await tab.locator('[data-announcement]').count(), 2);
    assert.equal((await tab.locator('[data-update-result]').innerText()).trim(), '发现新版本 3.3.0');
    await tab.locator('.feedback__forward').waitFor({ timeout: 10000 }); // the service offers forwarding
    await page.locator('.content__scroller').evaluate((el) => el.scrollTo(0, 0));
    await shoot(page, 'about', 'zh-CN');

    await tab.locator('[data-star="4"]').click();
    await tab.locator('.feedback__area').fill('  隐藏后托盘图标偶尔不见了，重启核心后恢复。  ');
    await tab.locator('.feedback__forward .check-box').click();
    const guide = layer(page, 'issue-guide');
    await guide.waitFor({ timeout: 5000 });
    await shoot(page, 'dialog-issue-guide', 'zh-CN');
    await guide.locator('[data-action="agree"]').click();
    await guide.waitFor({ state: 'detached', timeout: 5000 });
    const submit = tab.locator('[data-action="submit-feedback"]');
    assert.equal(await submit.isDisabled(), true, 'forwarding without a contact');
    await tab.locator('.feedback__contact input').fill('  oskvell-fan  ');
    assert.equal((await submit.innerText()).trim(), '提交并转换为 Issue');
    await tab.locator('.feedback').evaluate((el) => el.scrollIntoView({ block: 'center' }));
    await shoot(page, 'feedback', 'zh-CN');
    await submit.click();
    const [sent] = await until('the feedback at the service', async () => {
      const got = await serviceRequests(service, 'POST', '/feedbacks');
      return got.length > 0 ? got : null;
    }, 20000);
    const body = JSON.parse(sent.body);
    assert.deepEqual(Object.keys(body), ['content', 'rating', 'contact', 'forward_to_github', 'platform', 'custom_data']);
    assert.equal(body.content, '隐藏后托盘图标偶尔不见了，重启核心后恢复。');
    assert.equal(body.rating, 4);
    assert.equal(body.contact, 'oskvell-fan');
    assert.equal(body.forward_to_github, true);
    assert.equal(body.platform, 'windows');
    assert.deepEqual(Object.keys(body.custom_data), ['app_version', 'os']);
    assert.equal(body.custom_data.app_version, '3.2.0');
    await until('the thanks', async () => (await toastText(page)).includes('反馈已提交，将自动转换为 Issue'), 5000);
    assert.equal(await tab.locator('.feedback__area').inputValue(), '', 'the text emptied');
    assert.equal(await tab.locator('.feedback__contact input').inputValue(), '  oskvell-fan  ', 'the contact kept as typed');
  });

  it('opens the recovery tool and the about tab when a second start asks for them', async () => {
    await gotoTab(page, 'hide');
    const second = (arg) => Promise.race([runProgram([arg], app.env, programs.program).exited, deadline(45000)]);
    assert.equal(await second('restore'), 0, 'the second start hands over and exits 0');
    await layer(page, 'recovery').waitFor({ timeout: 15000 });
    assert.equal(await currentTab(page), 'options');
    await layer(page, 'recovery').locator('[data-action="close"]').click();
    await layer(page, 'recovery').waitFor({ state: 'detached', timeout: 5000 });
    assert.equal(await second('about'), 0);
    await until('the about tab', async () => (await currentTab(page)) === 'about', 15000);
  });

  it('shows, hides, freezes and resumes a window\'s process with core stopped', async () => {
    const core = path.join(programs.dir, 'Veilmark.exe');
    await page.locator('footer.status-bar[data-core-state="running"]').waitFor({ timeout: 30000 });
    await page.locator('.status-bar__button[data-action="quit"]').click();
    await page.locator('footer.status-bar[data-core-state="stopped"]').waitFor({ timeout: 30000 });
    assert.ok(await endProcessesOf(core, 15000), 'core has ended');
    assert.ok(helperStatus(helperFile)?.visible, 'the helper\'s window is shown');

    await gotoTab(page, 'options');
    await page.locator('[data-action="open-recovery"]').click();
    const tool = layer(page, 'recovery');
    await tool.waitFor({ timeout: 5000 });
    const row = tool.locator('.window-row', { hasText: HELPER_TITLE });
    await row.waitFor({ timeout: 15000 });
    await row.click();
    const act = async (action, toast) => {
      await tool.locator(`[data-action="${action}"]`).click();
      await until(`the ${action} toast`, async () => (await toastText(page)).includes(toast), 15000);
      await until(`the tool free after ${action}`, async () => !(await tool.locator(`[data-action="${action}"]`).isDisabled()), 15000);
    };
    await act('hide', '已隐藏选中窗口');
    await until('the helper\'s window hidden', () => helperStatus(helperFile)?.visible === false, 10000);
    await act('show', '已尝试显示选中窗口');
    await until('the helper\'s window shown', () => helperStatus(helperFile)?.visible === true, 10000);
    assert.ok(await helperRuns(helperFile), 'the helper runs before the freeze');
    await act('freeze', '已冻结 1 个进程');
    assert.equal(await helperRuns(helperFile), false, 'the helper is frozen');
    await shoot(page, 'dialog-recovery', 'zh-CN');
    await act('resume', '已解冻 1 个进程');
    assert.ok(await helperRuns(helperFile), 'the helper runs again');
    assert.equal(processesOf(core).length, 0, 'core was not started meanwhile');
    assert.equal(await page.locator('footer.status-bar').getAttribute('data-core-state'), 'stopped');
    await tool.locator('[data-action="close"]').click();
    await tool.waitFor({ state: 'detached', timeout: 5000 });
  });

  it('finds settings through the search box', async () => {
    const box = page.locator('.search-box__input');
    await box.fill('冻结');
    const results = page.locator('.search-result');
    await results.first().waitFor({ timeout: 5000 });
    assert.ok((await results.count()) > 1);
    await shoot(page, 'search', 'zh-CN');
    await page.keyboard.press('Escape');
    await box.fill('');
  });

  for (const [language, texts] of [
    ['en', { search: 'freeze' }],
    ['zh-TW', { search: '凍結' }],
  ]) {
    it(`shows the same dialogs in ${language}`, async () => {
      await saveIdle(page);
      await scriptService(service, language);
      const config = startingConfig(readConfig(programs.configFile), language);
      writeFileSync(programs.configFile, JSON.stringify(config));
      await page.reload({ waitUntil: 'load' });

      const update = layer(page, 'update');
      await update.waitFor({ timeout: 30000 });
      await until('the update dialog in the new language', async () =>
        (await update.locator('.update-dialog__title').innerText()).trim() === SERVICE_TEXTS[language].versionTitle, 10000);
      // The error report lies above the update dialog.
      const report = layer(page, 'error-report');
      await report.waitFor({ timeout: 10000 });
      await sleep(500); // the run's log
      await shoot(page, 'dialog-error-report', language);
      await report.locator('[data-action="dont-report"]').click();
      await report.waitFor({ state: 'detached', timeout: 5000 });

      await shoot(page, 'dialog-update', language);
      await update.locator('[data-action="later"]').click();

      const consent = layer(page, 'consent');
      await consent.waitFor({ timeout: 10000 });
      await shoot(page, 'dialog-consent', language);
      await consent.locator('[data-action="decline"]').click();

      const news = layer(page, 'announcement');
      await news.waitFor({ timeout: 10000 });
      assert.equal((await news.locator('.announcement__title').innerText()).trim(), SERVICE_TEXTS[language].pinned[0]);
      await shoot(page, 'dialog-announcement', language);
      await news.locator('[data-action="got-it"]').click();
      await news.waitFor({ state: 'detached', timeout: 5000 });

      await gotoTab(page, 'about');
      const tab = page.locator('[data-tab-page="about"]');
      await tab.locator('[data-announcement="preview-33"]').waitFor({ timeout: 10000 });
      await tab.locator('.feedback__forward').waitFor({ timeout: 10000 });
      await page.locator('.content__scroller').evaluate((el) => el.scrollTo(0, 0));
      await shoot(page, 'about', language);
      await tab.locator('[data-star="5"]').click();
      await tab.locator('.feedback__area').fill(language === 'en' ? 'The tray icon sometimes disappears after hiding.' : '隱藏後系統匣圖示偶爾不見。');
      await tab.locator('.feedback__forward .check-box').click();
      const guide = layer(page, 'issue-guide');
      await guide.waitFor({ timeout: 5000 });
      await shoot(page, 'dialog-issue-guide', language);
      await guide.locator('[data-action="agree"]').click();
      await tab.locator('.feedback').evaluate((el) => el.scrollIntoView({ block: 'center' }));
      await shoot(page, 'feedback', language);

      await gotoTab(page, 'options');
      await page.locator('[data-action="open-recovery"]').click();
      const tool = layer(page, 'recovery');
      await tool.locator('.window-row', { hasText: HELPER_TITLE }).waitFor({ timeout: 15000 });
      await shoot(page, 'dialog-recovery', language);
      await tool.locator('[data-action="close"]').click();
      await tool.waitFor({ state: 'detached', timeout: 5000 });

      await page.locator('.search-box__input').fill(texts.search);
      await page.locator('.search-result').first().waitFor({ timeout: 5000 });
      await shoot(page, 'search', language);
      await page.keyboard.press('Escape');
      await page.locator('.search-box__input').fill('');
      await fileWhere(programs.configFile, 'the answers saved', (c) => c.relvio.analytics === false && c.relvio.seen_announcement_id === 'preview-33');
      assert.deepEqual(consoleErrors.filter((e) => !/Failed to load resource|net::ERR/.test(e)), []);
    });
  }
});
