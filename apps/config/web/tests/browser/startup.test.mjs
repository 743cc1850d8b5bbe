// Start-up, the status poll and core's state in the status bar, against the
// fake settings server.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fail, defaultConfig } from './fake_server.mjs';
import { coreStatus, launchBrowser, nextStatusPoll, openPage, settle, startupDone, tip, until } from './harness.mjs';

const ACTIONS = ['启动核心', '管理员启动', '管理员身份重启', '重启核心', '退出核心'];

/** The texts of one language table as the page's sources hold them. */
function table(lang) {
  const source = readFileSync(path.join(import.meta.dirname, '../../src/texts', `${lang}.ts`), 'utf8');
  const texts = {};
  for (const m of source.matchAll(/^\s*'([^']+)':\s*(?:'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")/gm)) texts[m[1]] = m[2] ?? m[3];
  return texts;
}

async function visibleActions(page) {
  const shown = [];
  for (const name of ACTIONS) if (await tip(page, name).first().isVisible()) shown.push(name);
  return shown;
}

describe('start-up and core status', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('loads in the stated order and toasts only the first failed load', async () => {
    const s = await openPage(browser, {
      goto: false,
      answers: { list_windows: () => fail('枚举窗口失败'), pssuspend_available: () => fail('检测工具失败') },
    });
    try {
      const { fake, page } = s;
      // Every toast the page shows, however briefly (on a busy machine one
      // may be gone again before the checks below come to it).
      await page.addInitScript(() => {
        window.__toasts = [];
        new MutationObserver((records) => {
          for (const record of records)
            for (const node of record.addedNodes)
              if (node instanceof Element && node.classList.contains('toast')) window.__toasts.push(node.textContent.trim());
        }).observe(document, { subtree: true, childList: true });
      });
      await page.goto(fake.url);
      await startupDone(fake);
      const fixed = ['key_labels', 'backdrop_kind', 'startup_action', 'load_config', 'autostart_status', 'app_info', 'pssuspend_available', 'whitelist_builtins', 'data_location', 'core_status'];
      const firsts = [...new Set(fake.commands())].filter((name) => fixed.includes(name));
      assert.deepEqual(firsts, fixed, `calls: ${fake.commands().join(', ')}`);
      // The window list is asked once the configuration is in; the follow-ups
      // wait for all six loads (and the window list) to settle.
      assert.ok(fake.logIndex('call', 'list_windows') > fake.logIndex('reply', 'load_config'));
      const lastLoad = Math.max(
        ...['load_config', 'list_windows', 'autostart_status', 'app_info', 'pssuspend_available', 'whitelist_builtins', 'data_location'].map((n) => fake.logIndex('reply', n)),
      );
      for (const follow of ['relvio_check_update', 'relvio_announcements']) assert.ok(fake.logIndex('call', follow) > lastLoad, `${follow} after the loads`);
      assert.ok(fake.windowOps().some((c) => c.name === 'is_maximized'), 'the window is asked whether it is maximised');
      assert.equal(fake.callsOf('start_core').length, 0, 'a running core is not started');

      await until('the toast', () => page.evaluate(() => window.__toasts.length > 0));
      await settle(300);
      assert.deepEqual(await page.evaluate(() => window.__toasts), ['部分数据加载失败：枚举窗口失败'], 'only the first failure is told, once');
      assert.equal(await page.getByText(/检测工具失败/).count(), 0, 'only the first failure is told');
      // The configuration loaded all the same.
      assert.equal(await page.getByText('正在加载配置…').count(), 0);
    } finally {
      await s.close();
    }
  });

  for (const [what, answer] of [
    ['core stopped', coreStatus({ running: false, monitoring: false })],
    ['core_status refused', () => fail('管道不可用')],
  ]) {
    it(`starts core once when it is found stopped (${what}), never from later polls`, async () => {
      const s = await openPage(browser, { clock: true, answers: { core_status: answer } });
      try {
        const { fake, page } = s;
        await startupDone(fake);
        await fake.waitForReply('start_core');
        assert.deepEqual(fake.callsOf('start_core').map((c) => c.args), [{ elevated: false }]);
        await page.getByText('核心未运行', { exact: true }).first().waitFor({ timeout: 5000 });
        for (let i = 0; i < 3; i++) await nextStatusPoll(s);
        await settle();
        assert.equal(fake.callsOf('start_core').length, 1, 'later polls never start core');
      } finally {
        await s.close();
      }
    });
  }

  it('reports the start-up usage events: features after the loads, the update check, its own start of core', async () => {
    const s = await openPage(browser, { answers: { core_status: coreStatus({ running: false, monitoring: false }) } });
    try {
      const { fake } = s;
      await startupDone(fake);
      await fake.waitForReply('start_core');
      const events = () =>
        fake.callsOf('analytics_track').map((c) => ({ event: c.args.event, ...(c.args.props ?? {}) }));
      await fake.waitFor('three events', () => events().length >= 3);
      await settle(300);
      const byName = {};
      for (const e of events()) (byName[e.event] ??= []).push(e);
      assert.deepEqual(Object.keys(byName).sort(), ['core_action', 'features', 'update_checked']);
      assert.deepEqual(byName.core_action, [{ event: 'core_action', action: 'start', elevated: false }]);
      assert.deepEqual(byName.update_checked, [
        { event: 'update_checked', manual: false, preview: false, should_update: false, required: false },
      ]);
      const [features] = byName.features;
      assert.equal(byName.features.length, 1);
      assert.equal(Object.keys(features).length, 40, 'the event name and 39 properties');
      assert.deepEqual(
        { locale: features.locale, install: features.install, elevated: features.elevated, combo_hide: features.combo_hide },
        { locale: 'zh-CN', install: 'portable', elevated: false, combo_hide: 'Ctrl+Q' },
      );
      const lastLoad = Math.max(...['load_config', 'list_windows', 'data_location'].map((n) => fake.logIndex('reply', n)));
      const nth = fake.callsOf('analytics_track').findIndex((c) => c.args.event === 'features') + 1;
      assert.ok(fake.logIndex('call', 'analytics_track', nth) > lastLoad, 'features after the loads');
    } finally {
      await s.close();
    }
  });

  it('skips the poll while hidden and polls once on becoming visible', async () => {
    const s = await openPage(browser, { clock: true });
    try {
      const { fake, page } = s;
      await startupDone(fake);
      await nextStatusPoll(s);
      let n = fake.callsOf('core_status').length;
      await s.setVisibility('hidden');
      for (let i = 0; i < 5; i++) await page.clock.runFor(2000);
      await settle(300);
      assert.equal(fake.callsOf('core_status').length, n, 'no poll while hidden');
      await s.setVisibility('visible');
      await fake.waitForReply('core_status', ++n, 3000);
      await settle(300);
      assert.equal(fake.callsOf('core_status').length, n, 'exactly one poll on becoming visible');
      await nextStatusPoll(s);
    } finally {
      await s.close();
    }
  });

  it('renders every text in English when the configuration says "en"', async () => {
    const en = table('en');
    const config = defaultConfig();
    config.setting.language = 'en';
    const s = await openPage(browser, { answers: { load_config: { config, fallback: null, schema_note: null } } });
    try {
      const { fake, page } = s;
      await startupDone(fake);
      await page.getByText(en['status.coreRunning'], { exact: true }).first().waitFor({ timeout: 5000 });
      await settle(300);
      const texts = await page.evaluate(() => {
        const out = [document.body.innerText];
        for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]'))
          for (const a of ['title', 'aria-label', 'placeholder']) if (el.hasAttribute(a)) out.push(el.getAttribute(a));
        return out;
      });
      const cjk = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]/;
      assert.deepEqual(texts.filter((t) => cjk.test(t)), [], 'no Chinese text left');
      assert.equal(await tip(page, en['status.restartCore']).count(), 1);
      await s.screenshot('en-light');
    } finally {
      await s.close();
    }
  });

  it('shows core\'s state and the actions of each state, and each action sends its command', async () => {
    const cases = [
      {
        name: 'detecting',
        status: () => new Promise(() => {}), // never answered
        text: '检测中…',
        actions: [],
      },
      {
        name: 'stopped',
        status: coreStatus({ running: false, monitoring: false }),
        text: '核心未运行',
        actions: ['启动核心', '管理员启动'],
        clicks: [
          ['启动核心', 'start_core', { elevated: false }],
          ['管理员启动', 'start_core', { elevated: true }],
        ],
      },
      {
        name: 'running',
        status: coreStatus(),
        text: '核心运行中',
        pill: '热键生效',
        actions: ['管理员身份重启', '重启核心', '退出核心'],
        clicks: [
          ['管理员身份重启', 'restart_core', { elevated: true }],
          ['重启核心', 'restart_core', { elevated: false }],
          ['退出核心', 'quit_core', {}],
        ],
      },
      {
        name: 'running-elevated',
        status: coreStatus({ elevated: true }),
        text: '核心运行中',
        pill: '热键生效',
        actions: ['重启核心', '退出核心'],
        clicks: [['重启核心', 'restart_core', { elevated: true }]],
      },
      {
        name: 'running-paused',
        status: coreStatus({ monitoring: false }),
        text: '核心运行中',
        pill: '热键暂停',
        actions: ['管理员身份重启', '重启核心', '退出核心'],
      },
    ];
    for (const c of cases) {
      const s = await openPage(browser, { answers: { core_status: c.status } });
      try {
        const { fake, page } = s;
        await startupDone(fake);
        if (c.name === 'stopped') await fake.waitForReply('start_core'); // the page's own start
        await page.getByText(c.text, { exact: true }).first().waitFor({ timeout: 5000 });
        await settle(200);
        assert.deepEqual(await visibleActions(page), c.actions, `${c.name}: actions`);
        for (const pill of ['热键生效', '热键暂停'])
          assert.equal(await page.getByText(pill, { exact: true }).isVisible(), pill === c.pill, `${c.name}: pill ${pill}`);
        await s.screenshot(`status-${c.name}`);
        for (const [button, command, args] of c.clicks ?? []) {
          const before = fake.callsOf(command).length;
          await tip(page, button).first().click();
          const call = await fake.waitForCall(command, before + 1);
          assert.deepEqual(call.args, args, `${c.name}: ${button}`);
        }
      } finally {
        await s.close();
      }
    }
  });
});
