// The built page as the settings program serves it: policy with fresh style
// nonces, the shell meta, the bridge's stream and batches; and the fake's own
// protocol rules the other browser tests rely on.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, settle, startupDone, tip, until } from './harness.mjs';
import { defaultConfig, policyFor } from './fake_server.mjs';

const TEXT_FILE = /^\/assets\/(en|zh-TW)-[^/]+\.js$/;

/** The keys of the text tables, as the page's sources hold them. */
const TEXT_KEYS = [
  ...readFileSync(path.join(import.meta.dirname, '../../src/texts/zh-CN.ts'), 'utf8').matchAll(/^\s*'([^']+)':/gm),
].map((m) => m[1]);

/**
 * Holds the English and Traditional Chinese text files until the test lets
 * each go; records every request for one.
 */
async function holdTextFiles(page) {
  const gates = new Map();
  const fetched = [];
  for (const language of ['en', 'zh-TW']) {
    let open;
    const arrived = new Promise((resolve) => (open = resolve));
    gates.set(language, { arrived, open });
  }
  await page.route(
    (url) => TEXT_FILE.test(url.pathname),
    async (route) => {
      const language = TEXT_FILE.exec(new URL(route.request().url()).pathname)[1];
      fetched.push(language);
      await gates.get(language).arrived;
      await route.continue();
    },
  );
  return { release: (language) => gates.get(language).open(), fetched };
}

/** Everything the page shows as text (body, tooltips, labels, placeholders). */
const shownTexts = (page) =>
  page.evaluate(() => {
    const out = [document.body.innerText];
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]'))
      for (const a of ['title', 'aria-label', 'placeholder']) if (el.hasAttribute(a)) out.push(el.getAttribute(a));
    return out.join('\n');
  });

async function assertNoRawKeys(page, when) {
  const texts = await shownTexts(page);
  const raw = TEXT_KEYS.filter((key) => texts.includes(key));
  assert.deepEqual(raw, [], `no text key shown raw ${when}`);
}

async function search(page, query) {
  const input = page.locator('.search-box__input');
  await input.fill(query);
  await page.locator('.search-result').first().waitFor({ timeout: 5000 });
  return page.locator('.search-result__label').allInnerTexts();
}

describe('the page served like the settings program serves it', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('loads under the exact policy with a fresh nonce per load, calls through the bridge and breaks no policy', async () => {
    const session = await openPage(browser, { goto: false });
    const { page, fake } = session;
    try {
      const nonces = [];
      for (let load = 0; load < 2; load++) {
        const response = load === 0 ? await page.goto(fake.url) : await page.reload();
        const served = fake.state.pages.at(-1);
        assert.equal(response.headers()['content-security-policy'], policyFor(fake.port, served.nonces));
        const html = await response.text();
        const styleNonces = [...html.matchAll(/<style nonce="([^"]*)"/g)].map((m) => m[1]);
        assert.deepEqual(styleNonces, served.nonces);
        assert.ok(styleNonces.length > 0);
        nonces.push(...styleNonces);
        assert.equal(await page.getAttribute('meta[name="veilmark-shell"]', 'content'), '1');
        await fake.waitForReply('app_info', load + 1);
      }
      assert.equal(new Set(nonces).size, nonces.length, 'nonces differ per load');
      // The window's title is the product's name, and the browser does not
      // offer to translate a page that switches its own language.
      assert.equal(await page.title(), 'Veilmark');
      assert.equal(await page.getAttribute('html', 'translate'), 'no');
      // The nonce'd inline style applied: the page is not blank white.
      assert.notEqual(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), 'rgba(0, 0, 0, 0)');
      const app = fake.callsOf('app_info')[0];
      assert.ok(app.stream, 'the call named its stream');
      assert.equal(app.streamState, 'live');
    } finally {
      await session.close();
    }
  });

  it('loads the first tab with the page and the other tabs once the start-up is answered; every tab opens within the policy', async () => {
    const session = await openPage(browser, { goto: false });
    const { page, fake } = session;
    try {
      const requested = [];
      page.on('request', (r) => requested.push(new URL(r.url()).pathname));
      // The start-up's questions about core's state (two at once, one more
      // before the usage report).
      const status = [fake.hold('core_status'), fake.hold('core_status'), fake.hold('core_status')];
      const response = await page.goto(fake.url);
      const html = await response.text();
      const named = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
      const LATER = ['Whitelist', 'Hotkeys', 'Hide', 'Power', 'About', 'General'];
      const later = (file) => LATER.some((name) => file.startsWith(`/assets/${name}Tab-`));
      assert.ok(named.some((f) => f.endsWith('.js')), `the index page names its script: ${named}`);
      assert.deepEqual(named.filter(later), [], 'the index page names no later tab');
      await page.locator('.tab-page[data-tab-page="binding"]').waitFor({ timeout: 10000 });
      // Not while the start-up's calls are under way: the browser has only a
      // few connections to the program.
      await Promise.all(status.slice(0, 2).map((held) => held.arrived));
      await settle(600);
      assert.deepEqual(requested.filter(later), [], 'no later tab while core\'s state is asked');
      for (const held of status) held.release();
      // Fetched then, before anyone asks.
      await until('the later tabs fetched', () =>
        LATER.every((name) => requested.some((f) => f.startsWith(`/assets/${name}Tab-`) && f.endsWith('.js'))),
      );
      for (const id of ['whitelist', 'hotkeys', 'hide', 'power', 'about', 'options', 'binding']) {
        await page.locator(`button.nav-item[data-tab="${id}"]`).click();
        await page.locator(`.tab-page[data-tab-page="${id}"]`).waitFor({ timeout: 10000 });
      }
      assert.deepEqual(session.errors, []);
    } finally {
      await session.close();
    }
  });

  it('first load: only Simplified Chinese in the main script; the configuration\'s language is fetched and shown with it, never a raw key', async () => {
    const config = defaultConfig();
    config.setting.language = 'en';
    const session = await openPage(browser, { goto: false, answers: { load_config: { config, fallback: null, schema_note: null } } });
    const { page, fake } = session;
    try {
      const held = await holdTextFiles(page);
      const scripts = [];
      page.on('response', async (r) => {
        if (/\/assets\/index-[^/]+\.js$/.test(new URL(r.url()).pathname)) scripts.push(await r.text());
      });
      await page.goto(fake.url);
      // The frame is up in Simplified Chinese and the configuration has
      // arrived, but its language has not: the page keeps saying it loads.
      await until('the English file asked for', () => held.fetched.includes('en'));
      await fake.waitForReply('load_config');
      await page.locator('footer.status-bar[data-core-state="running"]').waitFor({ timeout: 10000 });
      await settle(300);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
      assert.equal(await page.locator('button[data-tab="binding"]').innerText(), '窗口绑定');
      assert.equal(await page.getByText('正在加载配置…').count(), 1, 'the configuration waits for its language');
      await assertNoRawKeys(page, 'while the English file is on its way');

      held.release('en');
      await page.locator('.tab-page[data-tab-page="binding"]').waitFor({ timeout: 10000 });
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.equal(await page.locator('button[data-tab="binding"]').innerText(), 'Windows');
      assert.match(await page.locator('.status-bar').first().innerText(), /Core running/);
      await startupDone(fake);
      await assertNoRawKeys(page, 'in English');
      // The update service was asked in the language shown.
      assert.equal(fake.callsOf('relvio_check_update')[0].args.locale, 'en');

      // The main script carries one table: Simplified Chinese.
      assert.equal(scripts.length, 1);
      assert.ok(scripts[0].includes('正在加载配置…'));
      for (const other of ['Loading configuration…', '正在載入設定…']) assert.ok(!scripts[0].includes(other), `main script holds "${other}"`);
      assert.deepEqual(held.fetched, ['en'], 'Traditional Chinese is not fetched');
      assert.deepEqual(session.errors, []);
    } finally {
      await session.close();
    }
  });

  it('a language switch shows the new language once its file is here, everywhere at once; search finds by the new wording', async () => {
    const session = await openPage(browser, { goto: false });
    const { page, fake } = session;
    try {
      const held = await holdTextFiles(page);
      await page.goto(fake.url);
      await startupDone(fake);
      assert.deepEqual(held.fetched, [], 'no other language fetched before it is chosen');
      assert.equal((await search(page, '作用范围'))[0], '作用范围');
      await page.locator('.search-box__input').fill('');
      await page.locator('button[data-tab="options"]').click();
      await page.locator('[data-tab-page="options"]').waitFor({ timeout: 5000 });

      const choose = async (label, option) => {
        const combo = page.locator(`[role="combobox"][aria-label="${label}"]`);
        await combo.scrollIntoViewIfNeeded();
        await settle(100);
        await combo.click();
        await page.getByRole('option', { name: option, exact: true }).click();
      };
      await choose('界面语言', '繁體中文');
      await until('the Traditional Chinese file asked for', () => held.fetched.includes('zh-TW'));
      await settle(300);
      // Chosen, but not here yet: every text stays as it was.
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
      assert.equal(await page.locator('.content__title-text').innerText(), '通用设置');
      assert.equal(await page.locator('button[data-tab="power"]').innerText(), '能效控制');
      await assertNoRawKeys(page, 'while the Traditional Chinese file is on its way');

      held.release('zh-TW');
      await until('Traditional Chinese', async () => (await page.locator('.content__title-text').innerText()) === '通用設定');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-TW');
      assert.match(await page.locator('.status-bar').first().innerText(), /核心執行中/);
      await assertNoRawKeys(page, 'in Traditional Chinese');
      assert.equal((await search(page, '作用範圍'))[0], '作用範圍');
      await page.locator('.search-box__input').fill('');

      // To English: the same wait, then search by the English wording.
      await choose('介面語言', 'English');
      await until('the English file asked for', () => held.fetched.includes('en'));
      await settle(300);
      assert.equal(await page.locator('.content__title-text').innerText(), '通用設定');
      held.release('en');
      await until('English', async () => (await page.locator('.content__title-text').innerText()) === 'General');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      await assertNoRawKeys(page, 'in English');
      assert.deepEqual((await search(page, 'scope')).slice(0, 2), ['Scope', 'Scope']);
      await page.locator('.search-box__input').fill('');

      // Back to a language already here: at once, with no new fetch.
      await choose('Display language', '繁體中文');
      await until('Traditional Chinese again', async () => (await page.locator('.content__title-text').innerText()) === '通用設定');
      assert.deepEqual(held.fetched, ['zh-TW', 'en']);
      assert.deepEqual(session.errors, []);
    } finally {
      await session.close();
    }
  });

  it('the document names the language it shows, at load and after each switch, and tells the browser to offer no translation', async () => {
    const shown = (page) =>
      page.evaluate(() => ({
        lang: document.documentElement.lang,
        tab: document.querySelector('button[data-tab="binding"]')?.textContent?.trim() ?? '',
        // The browser reads this from the head's own children when the page has loaded.
        notranslate: [...document.head.children].some((el) => el.matches('meta[name="google"][content="notranslate"]')),
      }));
    const TAB = { 'zh-CN': '窗口绑定', en: 'Windows', 'zh-TW': '視窗綁定' };
    for (const [locale, setting, language, switches] of [
      ['en-US', 'auto', 'en', [['Display language', '繁體中文', 'zh-TW'], ['介面語言', '简体中文', 'zh-CN'], ['界面语言', 'English', 'en']]],
      ['zh-TW', 'auto', 'zh-TW', []],
      ['en-US', 'zh-CN', 'zh-CN', []],
    ]) {
      const config = defaultConfig();
      config.setting.language = setting;
      const session = await openPage(browser, { locale, answers: { load_config: { config, fallback: null, schema_note: null } } });
      const { page, fake } = session;
      try {
        assert.equal((await shown(page)).notranslate, true, 'no translation offered, whatever the browser made of the first frame');
        await startupDone(fake);
        await until(`${language} shown`, async () => (await shown(page)).tab === TAB[language]);
        assert.deepEqual(await shown(page), { lang: language, tab: TAB[language], notranslate: true }, `${locale}, setting ${setting}`);
        if (switches.length > 0) {
          await page.locator('button[data-tab="options"]').click();
          await page.locator('[data-tab-page="options"]').waitFor({ timeout: 5000 });
        }
        for (const [label, option, next] of switches) {
          const combo = page.locator(`[role="combobox"][aria-label="${label}"]`);
          await combo.scrollIntoViewIfNeeded();
          await settle(100);
          await combo.click();
          await page.getByRole('option', { name: option, exact: true }).click();
          await until(`${next} shown`, async () => (await shown(page)).tab === TAB[next]);
          assert.equal((await shown(page)).lang, next, `after the switch to ${option}`);
        }
        assert.deepEqual(session.errors, []);
      } finally {
        await session.close();
      }
    }
  });

  it('refuses what the program refuses: no bridge header, an unknown stream; accepts a batch for a stream just ended', async () => {
    const session = await openPage(browser);
    const { page, fake } = session;
    try {
      await fake.waitForReply('app_info');
      const sid = fake.callsOf('app_info')[0].stream;
      const post = (headers, body = '[{"id":90,"cmd":"app_info","args":{}}]') =>
        page.evaluate(
          async ({ headers, body }) => (await fetch('/api/call', { method: 'POST', headers, body })).status,
          { headers, body },
        );
      const json = { 'Content-Type': 'application/json' };
      assert.equal(await post({ ...json, 'X-Veilmark-Stream': sid }), 403, 'no bridge header');
      assert.equal(await post({ ...json, 'X-Veilmark-Bridge': '1', 'X-Veilmark-Stream': 'f'.repeat(32) }), 409, 'an unknown stream');
      assert.equal(await post({ 'Content-Type': 'text/plain', 'X-Veilmark-Bridge': '1', 'X-Veilmark-Stream': sid }), 415);
      assert.equal(await post({ ...json, 'X-Veilmark-Bridge': '1', 'X-Veilmark-Stream': sid }, '[{"id":"x"}]'), 400);
      assert.equal(await post({ ...json, 'X-Veilmark-Bridge': '1', 'X-Veilmark-Stream': sid }), 202);

      fake.dropStream();
      assert.equal(await post({ ...json, 'X-Veilmark-Bridge': '1', 'X-Veilmark-Stream': sid }), 202, 'a stream that ended moments ago');
      const late = fake.callsOf((c) => c.id === 90 && c.streamState === 'ended');
      assert.equal(late.length, 1);
    } finally {
      await session.close();
    }
  });
  it('runs on its own preview answers when the meta keeps the placeholder: no stream, no call, no window operation', async () => {
    const session = await openPage(browser, { shell: '__VEILMARK_SHELL__' });
    const { page, fake } = session;
    try {
      assert.equal(await page.getAttribute('meta[name="veilmark-shell"]', 'content'), '__VEILMARK_SHELL__');
      // The preview's core runs and its sample configuration is loaded.
      await page.getByText('核心运行中', { exact: true }).first().waitFor({ timeout: 5000 });
      await page.getByText('正在加载配置…').waitFor({ state: 'detached', timeout: 5000 });
      // Its sample configuration has no consent answer yet: the first-run question comes first.
      await page.locator('.dialog-layer[data-dialog="consent"] [data-action="decline"]').click();
      await page.locator('.dialog-layer[data-dialog="consent"]').waitFor({ state: 'detached' });
      // Then its sample announcement.
      await page.locator('.dialog-layer[data-dialog="announcement"] [data-action="got-it"]').click();
      await page.locator('.dialog-layer[data-dialog="announcement"]').waitFor({ state: 'detached' });
      // The page's own close button does nothing outside the program.
      await tip(page, '关闭').first().click();
      await settle(500);
      assert.equal(fake.state.streams.size, 0, 'no event stream');
      assert.deepEqual(fake.calls, [], 'nothing reached the program');
    } finally {
      await session.close();
    }
  });
});
