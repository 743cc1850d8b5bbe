// The about tab, the update-service dialogs, the notices, the error report
// and the settings search against the fake settings server: a required
// update that cannot be closed, links of rendered notes that go through
// open_external only, the rating and forwarding rules of the feedback form,
// the consent question before the announcement, the error report's log and
// upload, search jumps; and screenshots of each.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { defaultConfig } from './fake_server.mjs';
import { launchBrowser, openPage, settle, startupDone, until } from './harness.mjs';

const NOTES = [
  '## 新功能',
  '- 隐藏前先**最小化**窗口',
  '- 更详细的 [更新说明](https://example.org/notes) 与 ![截图](https://example.org/shot.png)',
  '- [x] 修复托盘图标偶尔消失',
  '',
  '<img src=x onerror="window.__hacked=1"> [不会成为链接](javascript:window.__hacked=1)',
  '详见 https://example.org/release.',
  '[下载页](HTTPS://example.org/Download)',
].join('\n');

function version(over = {}) {
  return {
    id: 'v330',
    version: '3.3.0',
    comparable_version: '3.3.0',
    title: '更稳的隐藏与恢复',
    content: NOTES,
    download_url: 'https://example.org/fallback.zip',
    download_links: [
      { url: 'http://example.org/plain.zip', name: 'plain', platform: 'windows' },
      { url: ' https://example.org/Veilmark-3.3.0.zip ', name: 'zip', platform: 'portable' },
    ],
    forced: false,
    is_latest: true,
    is_preview: false,
    is_milestone: false,
    is_deprecated: false,
    published_at: Date.parse('2026-01-02T08:00:00Z') / 1000,
    ...over,
  };
}

const updateAnswer = (required, over = {}) => ({
  relvio_check_update: {
    should_update: true,
    required,
    reason_codes: [],
    current_version: '3.2.0',
    latest_version: null,
    target_version: version(over),
  },
});

const ANNOUNCEMENT = {
  id: 'a-7',
  title: '服务器维护通知',
  content: '1 月 10 日 02:00–04:00 更新服务维护，期间无法检查更新。\n\n> 反馈渠道不受影响。',
  is_pinned: true,
  is_hidden: false,
  author: 'Oskvell',
  published_at: Date.parse('2026-01-04T10:00:00Z'),
};

const dialog = (page, name) => page.locator(`.dialog-layer[data-dialog="${name}"]`);
const events = (fake, name) => fake.callsOf('analytics_track').filter((c) => c.args.event === name).map((c) => c.args.props);

async function gotoTab(page, id) {
  await page.locator(`button[data-tab="${id}"]`).click();
  await page.locator(`[data-tab-page="${id}"]`).waitFor({ timeout: 5000 });
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('update dialog', () => {
  it('a required update survives Escape and the backdrop, and offers Quit and the secure download', async () => {
    const s = await openPage(browser, { answers: updateAnswer(true) });
    try {
      const { page, fake } = s;
      const d = dialog(page, 'update');
      await d.waitFor({ timeout: 10000 });
      assert.equal(await d.locator('.dialog__close').count(), 0);
      await page.keyboard.press('Escape');
      await page.mouse.click(5, 380);
      await settle(300);
      assert.equal(await d.count(), 1, 'still open');
      assert.equal(await d.locator('[data-action="later"]').count(), 0);
      await d.locator('[data-action="quit"]').waitFor();
      await settle(300);
      await s.screenshot('update-required-zh-CN-light');

      await d.locator('[data-action="download"]').click();
      const call = await fake.waitForReply('open_external', 1);
      assert.equal(call.args.url, 'https://example.org/Veilmark-3.3.0.zip');
      assert.deepEqual(events(fake, 'update_download'), [{ preview: false, forced: true }]);
      const track = fake.logIndex('call', 'analytics_track', fake.callsOf('analytics_track').findIndex((c) => c.args.event === 'update_download') + 1);
      assert.ok(track >= 0 && track < fake.logIndex('call', 'open_external'), 'event before the link is opened');
      assert.equal(events(fake, 'update_checked').length, 1, 'one update_checked for the start-up check');
    } finally {
      await s.close();
    }
  });

  it('rendered notes: links go through open_external only, middle clicks do nothing, markup and images stay text', async () => {
    const s = await openPage(browser, { answers: updateAnswer(false) });
    try {
      const { page, fake } = s;
      const d = dialog(page, 'update');
      await d.waitFor({ timeout: 10000 });
      const markdown = d.locator('.markdown');
      assert.equal(await markdown.locator('img, script, [style], a[href]').count(), 0);
      assert.match(await markdown.innerText(), /<img src=x onerror=/);
      assert.match(await markdown.innerText(), /\[不会成为链接\]\(javascript:/);
      assert.equal(await page.evaluate(() => window.__hacked ?? null), null);
      assert.deepEqual(await markdown.locator('a.md-link').evaluateAll((as) => as.map((a) => a.dataset.href)), [
        'https://example.org/notes',
        'https://example.org/shot.png',
        'https://example.org/release',
        'https://example.org/Download',
      ]);
      await settle(300);
      await s.screenshot('update-optional-zh-CN-light');

      const before = page.url();
      const pages = s.context.pages().length;
      await markdown.locator('a.md-link').first().click({ button: 'middle' });
      await settle(200);
      assert.equal(fake.callsOf('open_external').length, 0, 'middle click opens nothing');
      await markdown.locator('a.md-link').first().click();
      const call = await fake.waitForReply('open_external', 1);
      assert.equal(call.args.url, 'https://example.org/notes');
      await markdown.locator('a.md-link').first().click({ modifiers: ['Control'] });
      await fake.waitForReply('open_external', 2);
      await markdown.locator('a.md-link').last().click();
      assert.equal((await fake.waitForReply('open_external', 3)).args.url, 'https://example.org/Download');
      await settle(200);
      assert.equal(page.url(), before, 'the page did not navigate');
      assert.equal(s.context.pages().length, pages, 'no window was opened');

      await d.locator('[data-action="later"]').click();
      await until('closed', async () => (await d.count()) === 0);
    } finally {
      await s.close();
    }
  });

  it('a version without a secure address shows the toast and opens nothing', async () => {
    const s = await openPage(browser, { answers: updateAnswer(false, { download_links: [], download_url: 'http://example.org/x' }) });
    try {
      const d = dialog(s.page, 'update');
      await d.waitFor({ timeout: 10000 });
      await d.locator('[data-action="download"]').click();
      await s.page.locator('.toast--error').waitFor();
      assert.equal(s.fake.callsOf('open_external').length, 0);
      assert.equal(events(s.fake, 'update_download').length, 0);
    } finally {
      await s.close();
    }
  });

  it('a hostile announcement of a million brackets opens at once, cut at 64 KiB and ended with an ellipsis', async () => {
    const head = '# 很长的公告\n\n这条公告的正文超过了 64 KiB，页面只显示开头并以省略号结束。\n\n';
    const s = await openPage(browser, {
      answers: { relvio_announcements: [{ ...ANNOUNCEMENT, title: '很长的公告', content: head + '['.repeat(1_000_000) }] },
    });
    try {
      const { page } = s;
      const d = dialog(page, 'announcement');
      const start = Date.now();
      await d.waitFor({ timeout: 15000 });
      const text = await d.locator('.markdown').innerText();
      const took = Date.now() - start;
      assert.ok(text.endsWith('[…'), 'ends with an ellipsis');
      assert.ok(text.length < 70 * 1024, `cut (${text.length} characters)`);
      // The page answers input at once (a frozen page would not run this).
      const answered = await page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve(true), 0)));
      assert.equal(answered, true);
      assert.ok(took < 10000, `shown within ${took} ms`);
      await settle(300);
      await s.screenshot('announcement-long-zh-CN-light');
    } finally {
      await s.close();
    }
  });
});

describe('about tab', () => {
  for (const [language, colorScheme] of [['zh-CN', 'light'], ['en', 'dark']]) {
    it(`screenshot of the tab with an announcement (${language}, ${colorScheme})`, async () => {
      const config = defaultConfig();
      config.setting.language = language;
      config.relvio.seen_announcement_id = 'a-7';
      const s = await openPage(browser, {
        colorScheme,
        answers: {
          load_config: () => ({ config: structuredClone(config), fallback: null, schema_note: null }),
          relvio_announcements: [ANNOUNCEMENT],
          relvio_feedback_options: { github_forward_available: true, contact_required_for_forward: true },
        },
      });
      try {
        await startupDone(s.fake);
        await gotoTab(s.page, 'about');
        await s.page.locator('.about-tab__announcement').waitFor();
        await s.page.locator('[data-action="check-update"]').click();
        await s.fake.waitForReply('relvio_check_update', 2);
        await settle(400);
        await s.screenshot(`about-tab-${language}-${colorScheme}`);
        assert.equal(await dialog(s.page, 'announcement').count(), 0, 'a seen announcement does not pop up');
      } finally {
        await s.close();
      }
    });
  }

  it('feedback: the draft survives a change of tab', async () => {
    const s = await openPage(browser);
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'about');
      const draft = '切换标签页后，这段反馈还应该在。'.repeat(100);
      await page.locator('.feedback__area').fill(draft);
      await page.locator('[data-star="3"]').click();
      await page.locator('.feedback__contact input').fill('me@example.org');
      await gotoTab(page, 'hotkeys');
      await gotoTab(page, 'about');
      assert.equal(await page.locator('.feedback__area').inputValue(), draft);
      assert.equal(await page.locator('[data-star="3"]').getAttribute('aria-checked'), 'true');
      assert.equal(await page.locator('.feedback__contact input').inputValue(), 'me@example.org');
    } finally {
      await s.close();
    }
  });

  it('feedback: the same star twice sends null; forwarding with a blank contact disables submit', async () => {
    const s = await openPage(browser, {
      answers: { relvio_feedback_options: { github_forward_available: true, contact_required_for_forward: false } },
    });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'about');
      const submit = page.locator('[data-action="submit-feedback"]');
      assert.equal(await submit.isDisabled(), true, 'blank text');
      await page.locator('.feedback__area').fill('托盘图标有时不见了');
      await page.locator('[data-star="4"]').click();
      assert.equal(await page.locator('[data-star="4"]').getAttribute('aria-checked'), 'true');
      await page.locator('[data-star="4"]').click();
      assert.equal(await page.locator('[role="radio"][aria-checked="true"]').count(), 0);

      await page.locator('.feedback__forward input[type="checkbox"]').check({ force: true });
      await dialog(page, 'issue-guide').waitFor();
      await dialog(page, 'issue-guide').locator('[data-action="agree"]').click();
      await until('guide closed', async () => (await dialog(page, 'issue-guide').count()) === 0);
      assert.equal(await page.locator('.feedback__forward input[type="checkbox"]').isChecked(), true, 'closing keeps forwarding');
      assert.equal(await submit.isDisabled(), true, 'forwarding needs a contact');
      assert.equal(await page.locator('.feedback .text-box--invalid, .feedback [aria-invalid="true"]').count() > 0, true);
      await page.locator('.feedback__contact input').fill('   ');
      assert.equal(await submit.isDisabled(), true, 'a blank contact is no contact');
      await page.locator('.feedback__contact input').fill(' octocat ');
      await submit.click();
      const call = await fake.waitForReply('relvio_submit_feedback', 1);
      assert.deepEqual(call.args, { content: '托盘图标有时不见了', rating: null, contact: 'octocat', forwardToGithub: true });
      await until('form emptied', async () => (await page.locator('.feedback__area').inputValue()) === '');
      assert.equal(await page.locator('.feedback__contact input').inputValue(), ' octocat ');
    } finally {
      await s.close();
    }
  });
});

describe('consent and announcement', () => {
  it('the announcement waits for the consent answer; Escape is ignored and a double answer sends one call', async () => {
    const config = defaultConfig();
    delete config.relvio.analytics;
    delete config.relvio.analytics_consent_sent;
    const s = await openPage(browser, {
      answers: {
        load_config: () => ({ config: structuredClone(config), fallback: null, schema_note: null }),
        relvio_announcements: [ANNOUNCEMENT],
      },
    });
    try {
      const { page, fake } = s;
      const consent = dialog(page, 'consent');
      await consent.waitFor({ timeout: 10000 });
      await startupDone(fake);
      await settle(300);
      assert.equal(await dialog(page, 'announcement').count(), 0, 'waits for consent');
      assert.equal(await consent.locator('.dialog__close').count(), 0);
      await page.keyboard.press('Escape');
      await settle(200);
      assert.equal(await consent.count(), 1);
      await s.screenshot('consent-zh-CN-light');

      const held = fake.hold('analytics_set_consent');
      // Three presses in one task: the buttons are not yet disabled for the later two.
      await page.evaluate(() => {
        const layer = document.querySelector('.dialog-layer[data-dialog="consent"]');
        layer.querySelector('[data-action="agree"]').click();
        layer.querySelector('[data-action="agree"]').click();
        layer.querySelector('[data-action="decline"]').click();
      });
      await held.arrived;
      held.release();
      await fake.waitForReply('analytics_set_consent', 1);
      await fake.waitFor('the consent event', () => events(fake, 'analytics_consent').length > 0);
      await settle(300);
      assert.deepEqual(fake.callsOf('analytics_set_consent').map((c) => c.args), [{ granted: true }]);
      assert.deepEqual(events(fake, 'analytics_consent'), [{ source: 'first_run' }]);

      const popup = dialog(page, 'announcement');
      await popup.waitFor();
      await settle(300);
      await s.screenshot('announcement-zh-CN-light');
      const saves = fake.callsOf('save_config').length;
      await page.keyboard.press('Escape');
      const save = await fake.waitFor('seen saved', () =>
        fake.callsOf('save_config').slice(saves).find((c) => c.args.config.relvio.seen_announcement_id === 'a-7'),
      );
      assert.ok(save);
      await until('popup gone', async () => (await popup.count()) === 0);
    } finally {
      await s.close();
    }
  });
});

describe('error report', () => {
  it('shows the run log as text and uploads only on the click', async () => {
    const log = '2026-01-05 08:59:58 [START] 核心启动\n2026-01-05 09:00:01 [ERROR] <b>pipe</b> 断开 (ipc.cpp:88)';
    const s = await openPage(browser, {
      answers: {
        current_session_log: log,
        load_config: () => ({ config: defaultConfig(), fallback: 'config.json → config.json.bad', schema_note: null }),
      },
    });
    try {
      const { page, fake } = s;
      const d = dialog(page, 'error-report');
      await d.waitFor({ timeout: 10000 });
      await d.locator('summary').click();
      const text = d.locator('.error-report__text');
      await until('log shown', async () => (await text.innerText()).includes('[ERROR]'));
      assert.equal(await text.locator('b').count(), 0, 'log shown as text');
      await settle(300);
      await s.screenshot('error-report-zh-CN-light');
      assert.equal(fake.callsOf('relvio_upload_log').length, 0, 'nothing sent before the click');

      await d.locator('[data-action="report"]').click();
      const call = await fake.waitForReply('relvio_upload_log', 1);
      assert.match(call.args.content, /^错误：.+\n详情：config\.json → config\.json\.bad\n\n核心本次运行日志：\n2026-01-05 08:59:58 \[START\]/);
      assert.ok(call.args.content.endsWith(log));
      await until('dismissed', async () => (await d.count()) === 0);
      assert.deepEqual(events(fake, 'error_report'), [{ uploaded: true }]);
    } finally {
      await s.close();
    }
  });
});

describe('settings search', () => {
  it('a result inside a closed expander opens it, scrolls to it and flashes it; Escape leaves', async () => {
    const s = await openPage(browser);
    try {
      const { page } = s;
      await startupDone(s.fake);
      const field = page.locator('.search-box__input');
      await field.fill('管理员');
      const results = page.locator('.search-result');
      await results.first().waitFor();
      assert.ok((await results.count()) <= 8);
      await settle(200);
      await s.screenshot('search-zh-CN-light');
      await field.press('ArrowUp');
      const last = (await results.count()) - 1;
      assert.equal(await results.nth(last).getAttribute('aria-selected'), 'true', 'Up on the first wraps to the last');
      await field.press('ArrowDown');
      assert.equal(await results.nth(0).getAttribute('aria-selected'), 'true', 'Down on the last wraps to the first');

      const wanted = page.locator('.search-result[data-key="options.autostartAdmin"]');
      await wanted.hover();
      await field.press('Enter');
      await page.locator('[data-tab-page="options"]').waitFor();
      const target = page.locator('[data-setting="以管理员身份自启"]');
      await until('flashed', async () => (await target.getAttribute('class'))?.includes('search-hit'));
      assert.equal(await page.locator('.expander.open [data-setting="以管理员身份自启"]').count(), 1, 'expander opened');
      assert.equal(await field.inputValue(), '');
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('search-box__input')), false);
      await until('flash over', async () => !(await target.getAttribute('class'))?.includes('search-hit'), 4000);

      await field.fill('x');
      await page.locator('.search-box__empty, .search-result').first().waitFor();
      await field.press('Escape');
      assert.equal(await field.inputValue(), '');
      assert.equal(await page.locator('.search-result').count(), 0);
    } finally {
      await s.close();
    }
  });

  it('a result with no element on its tab only switches the tab', async () => {
    const s = await openPage(browser);
    try {
      const { page } = s;
      await startupDone(s.fake);
      await page.locator('.search-box__input').fill('GitHub Issue');
      await page.locator('.search-result[data-key="about.forwardToIssue"]').click();
      await page.locator('[data-tab-page="about"]').waitFor();
      await settle(400);
      assert.equal(await page.locator('.search-hit').count(), 0);
    } finally {
      await s.close();
    }
  });
});

describe('window recovery tool', () => {
  const WINDOWS = [
    { title: '季度报表.xlsx - Excel', hwnd: 1001, process: 'EXCEL.EXE', PID: 4242, path: 'C:\\Office\\EXCEL.EXE', visible: false },
    { title: '打印预览', hwnd: 1002, process: 'EXCEL.EXE', PID: 4242, path: 'C:\\Office\\EXCEL.EXE', visible: true },
    { title: '微信', hwnd: 2001, process: 'WeChat.exe', PID: 5150, path: 'C:\\WeChat\\WeChat.exe', visible: true },
    { title: '系统托盘', hwnd: 3001, process: 'System', PID: 0, path: '', visible: true },
  ];

  it('two windows of one process freeze one process; one action at a time; the list is asked again', async () => {
    const s = await openPage(browser, { answers: { list_windows: WINDOWS } });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'options');
      const lists = fake.callsOf('list_windows').length;
      await page.locator('[data-action="open-recovery"]').click();
      const d = dialog(page, 'recovery');
      await d.waitFor();
      await fake.waitForReply('list_windows', lists + 1);
      const row = (title) => d.locator('.window-row', { hasText: title });
      await row('季度报表').waitFor();
      assert.equal(await d.locator('.window-row').count(), 4, 'background windows shown');
      await settle(300);

      await d.locator('[data-action="freeze"]').click();
      await page.locator('.toast--error').waitFor();
      await row('系统托盘').click();
      await d.locator('[data-action="freeze"]').click();
      await settle(200);
      assert.equal(fake.callsOf('freeze_pids').length, 0, 'a window of process 0 names no process');

      await row('系统托盘').click();
      await row('季度报表').click();
      await row('打印预览').click();
      await s.screenshot('recovery-zh-CN-light');
      const held = fake.hold('freeze_pids');
      await d.locator('[data-action="freeze"]').click();
      const call = await held.arrived;
      assert.deepEqual(call.args, { pids: [4242], enhanced: false, scope: 'self' });
      await d.locator('[data-action="resume"]').click({ force: true });
      held.release();
      await page.locator('.toast:not(.toast--error)', { hasText: '已冻结 1 个进程' }).waitFor();
      await fake.waitForReply('list_windows', lists + 2);
      assert.equal(fake.callsOf('resume_pids').length, 0, 'the press during the freeze was ignored');
      assert.deepEqual(events(fake, 'restore_tool_action'), [{ action: 'freeze', count: 1 }]);

      await d.locator('[data-action="show"]').click();
      const show = await fake.waitForReply('show_windows', 1);
      assert.deepEqual(show.args, { hwnds: [1001, 1002] }, 'in the order they were ticked');
      fake.answer({ hide_windows: () => { throw new Error('窗口句柄无效'); } });
      await d.locator('[data-action="hide"]').click();
      await page.locator('.toast--error', { hasText: '隐藏窗口失败：窗口句柄无效' }).waitFor();
      assert.deepEqual(events(fake, 'restore_tool_action').map((p) => p.action), ['freeze', 'show']);
    } finally {
      await s.close();
    }
  });

  it('an action that hangs keeps the buttons disabled for its own opening only', async () => {
    const s = await openPage(browser, { answers: { list_windows: WINDOWS } });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await gotoTab(page, 'options');
      await page.locator('[data-action="open-recovery"]').click();
      const d = dialog(page, 'recovery');
      await d.locator('.window-row', { hasText: '微信' }).click();
      const held = fake.hold('show_windows');
      await d.locator('[data-action="show"]').click();
      await held.arrived;
      assert.equal(await d.locator('[data-action="hide"]').isDisabled(), true, 'busy while the action runs');
      await d.locator('[data-action="close"]').click();
      await until('closed', async () => (await d.count()) === 0);

      await page.locator('[data-action="open-recovery"]').click();
      await d.locator('.window-row', { hasText: '微信' }).click();
      for (const action of ['show', 'hide', 'freeze', 'resume']) {
        assert.equal(await d.locator(`[data-action="${action}"]`).isDisabled(), false, `${action} usable in a new opening`);
      }
      await d.locator('[data-action="hide"]').click();
      await fake.waitForReply('hide_windows', 1);
      held.release();
    } finally {
      await s.close();
    }
  });
});

describe('the dialogs in English, dark', () => {
  it('consent, data notice, announcement, search, recovery tool, error report, update dialogs (screenshots)', async () => {
    const config = defaultConfig();
    config.setting.language = 'en';
    delete config.relvio.analytics;
    delete config.relvio.analytics_consent_sent;
    const s = await openPage(browser, {
      colorScheme: 'dark',
      locale: 'en-US',
      answers: {
        load_config: () => ({ config: structuredClone(config), fallback: null, schema_note: null }),
        relvio_announcements: [{ ...ANNOUNCEMENT, title: 'Update service maintenance', content: 'On **10 January** the update service is down from 02:00 to 04:00.\n\n- Feedback still works\n- Details: https://example.org/status.' }],
        data_location: { dir: 'C:\\Users\\ada\\AppData\\Roaming\\Veilmark', program_dir: 'C:\\Program Files\\Veilmark', kind: 'portable_fallback' },
        list_windows: [
          { title: 'Quarterly report.xlsx - Excel', hwnd: 1001, process: 'EXCEL.EXE', PID: 4242, path: 'C:\\Office\\EXCEL.EXE', visible: false },
          { title: 'Print preview', hwnd: 1002, process: 'EXCEL.EXE', PID: 4242, path: 'C:\\Office\\EXCEL.EXE', visible: true },
          { title: 'Notes', hwnd: 2001, process: 'notepad.exe', PID: 5150, path: 'C:\\Windows\\notepad.exe', visible: true },
        ],
        current_session_log: '2026-01-05 08:59:58 [START] 核心启动\n2026-01-05 09:00:01 [WARN] 热键 Ctrl+Alt+H 已被占用 (hotkeys.cpp:120)',
        restart_core: () => {
          throw new Error('拒绝访问。 (os error 5)');
        },
      },
    });
    try {
      const { page, fake } = s;
      const shot = async (name) => {
        await settle(350);
        await s.screenshot(`${name}-en-dark`);
      };
      await dialog(page, 'consent').waitFor({ timeout: 10000 });
      await startupDone(fake);
      await shot('consent');
      await dialog(page, 'consent').locator('[data-action="agree"]').click();
      await dialog(page, 'data-notice').waitFor();
      await shot('data-notice');
      await dialog(page, 'data-notice').locator('[data-action="got-it"]').click();
      await dialog(page, 'announcement').waitFor();
      await shot('announcement');
      await dialog(page, 'announcement').locator('[data-action="got-it"]').click();
      await until('announcement closed', async () => (await dialog(page, 'announcement').count()) === 0);

      await page.locator('.search-box__input').fill('scope');
      await page.locator('.search-result').first().waitFor();
      assert.deepEqual(await page.locator('.search-result').evaluateAll((rs) => rs.slice(0, 2).map((r) => r.dataset.key)), ['power.scopeCard', 'power.scope']);
      await shot('search');
      await page.locator('.search-box__input').press('Escape');

      await gotoTab(page, 'options');
      await page.locator('[data-action="open-recovery"]').click();
      const recovery = dialog(page, 'recovery');
      await recovery.locator('.window-row', { hasText: 'Quarterly report' }).click();
      await shot('recovery');
      await recovery.locator('[data-action="close"]').click();
      await until('recovery closed', async () => (await recovery.count()) === 0);

      await page.locator('.status-bar__button[data-action="restart"]').click();
      const report = dialog(page, 'error-report');
      await report.waitFor();
      await report.locator('summary').click();
      await until('log shown', async () => (await report.locator('.error-report__text').innerText()).includes('[WARN]'));
      await shot('error-report');
      await report.locator('[data-action="dont-report"]').click();
      await until('report closed', async () => (await report.count()) === 0);
      assert.deepEqual(events(fake, 'error_report'), [], '"Don\'t report" sends no event');

      await gotoTab(page, 'about');
      await shot('about-tab-top');
      fake.answer(updateAnswer(false, { is_preview: true, title: 'Steadier hiding and restoring', content: '## New\n- Minimise windows **before** hiding\n- [Release notes](https://example.org/notes)' }));
      await page.locator('[data-action="check-update"]').click();
      const update = dialog(page, 'update');
      await update.waitFor();
      await shot('update-optional');
      await update.locator('[data-action="later"]').click();
      await until('update closed', async () => (await update.count()) === 0);
      fake.answer(updateAnswer(true, { title: 'Steadier hiding and restoring', content: '- Security fix for the settings pipe' }));
      await page.locator('[data-action="check-update"]').click();
      await update.waitFor();
      await shot('update-required');
      assert.equal(events(fake, 'update_checked').length, 3, 'one event per check');
    } finally {
      await s.close();
    }
  });
});
