// The built page as the settings program serves it: policy with fresh style
// nonces, the shell meta, the bridge's stream and batches; and the fake's own
// protocol rules the other browser tests rely on.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, settle, tip, until } from './harness.mjs';
import { policyFor } from './fake_server.mjs';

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

  it('loads the first tab with the page and the other tabs after its first frame; every tab opens within the policy', async () => {
    const session = await openPage(browser, { goto: false });
    const { page, fake } = session;
    try {
      const requested = [];
      page.on('request', (r) => requested.push(new URL(r.url()).pathname));
      const response = await page.goto(fake.url);
      const html = await response.text();
      const named = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
      const LATER = ['Whitelist', 'Hotkeys', 'Hide', 'Power', 'About', 'General'];
      const later = (file) => LATER.some((name) => file.startsWith(`/assets/${name}Tab-`));
      assert.ok(named.some((f) => f.endsWith('.js')), `the index page names its script: ${named}`);
      assert.deepEqual(named.filter(later), [], 'the index page names no later tab');
      await page.locator('.tab-page[data-tab-page="binding"]').waitFor({ timeout: 10000 });
      // Fetched once the first frame is up, before anyone asks.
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
