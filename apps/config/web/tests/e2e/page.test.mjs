// The settings page served by veilmark-config.exe (headless test mode under
// Wine) and loaded in Chromium: the cookie exchange, the request checks, the
// content security policy, the bridge and the second start's hand-off; and
// the page itself against the real programs: it loads the configuration,
// starts core when it is stopped and shows it running, and takes core's
// auto-hide switch into the page and the file.
//
// The settings program and core run as a portable copy in a folder of their
// own (their files stay there), with the update service pointed at the fake
// one. The page starts core itself; after() quits it.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import {
  authCookie,
  BRIDGE_LOG,
  closeConfig,
  deadline,
  defaultConfig,
  launchBrowser,
  pageCalls,
  pageDir,
  portableCopy,
  processesOf,
  request,
  runProgram,
  quitCore,
  sendPipeCommand,
  startConfig,
  startFakeService,
  STREAM_TOOLS,
  until,
} from './harness.mjs';

const policyFor = (port) =>
  new RegExp(
    `^default-src 'self'; connect-src 'self' ipc: http://127\\.0\\.0\\.1:${port}; img-src 'self' data:; ` +
      `style-src 'self' 'unsafe-inline'((?: 'nonce-[0-9]+')+); script-src 'self'$`,
  );

// Records policy violations from the first script on, in every page.
const WATCH_VIOLATIONS = () => {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`);
  });
};


/** The last answer of a command the page has had. */
async function lastAnswer(page, cmd) {
  const answered = (await pageCalls(page, cmd)).filter((c) => c.reply);
  return answered.at(-1)?.reply;
}

/** The status bar's core state: "unknown", "running" or "stopped". */
const coreState = (page) => page.locator('footer.status-bar').getAttribute('data-core-state');

/** Waits until the page shows core's state as `state` (real polls, real core). */
async function waitForCoreState(page, state, timeoutMs = 60000) {
  await page.locator(`footer.status-bar[data-core-state="${state}"]`).waitFor({ timeout: timeoutMs });
}


describe('settings page under Wine', () => {
  let browser;
  let context;
  let page;
  let app;
  let programs;
  let service;
  const consoleErrors = [];
  const timings = {};

  before(async () => {
    service = await startFakeService();
    const config = defaultConfig();
    // This version's own file (a first start of core after a version change
    // would open the settings by itself), the first-run question answered,
    // the page in Chinese, and two values that tell this file from defaults.
    config.app_version = '3.2.0';
    config.setting.language = 'zh-CN';
    config.setting.log_retention_days = 3;
    config.setting.auto_hide_time = 17;
    config.relvio.analytics = false;
    programs = portableCopy(config);
    browser = await launchBrowser();
    app = await startConfig([], { program: programs.program, env: { VEILMARK_UPDATE_SERVICE_URL: service.baseUrl } });
    timings.startMs = app.startMs;
    context = await browser.newContext({ locale: 'zh-CN', reducedMotion: 'reduce' });
    await context.addInitScript(WATCH_VIOLATIONS);
    await context.addInitScript(BRIDGE_LOG);
    page = await context.newPage();
    page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  });

  after(async () => {
    const core = programs ? path.join(programs.dir, 'Veilmark.exe') : null;
    try {
      // The page started core: ask it to quit over its pipe and make sure
      // it is gone.
      if (core) {
        const { ended, log } = await quitCore(programs.dir);
        assert.ok(ended, `core ended when asked to quit; its log ends:\n${log}`);
      }
    } finally {
      if (app) {
        const code = await closeConfig(app, page);
        assert.equal(code, 0, 'the close window op ends the test mode with 0');
      }
      await browser?.close();
      await service?.stop();
    }
    const ms = (v) => (v === undefined ? '-' : `${v.toFixed(1)} ms`);
    console.log(
      `# start to URL ${ms(timings.startMs)}, first load ${ms(timings.loadMs)}, ` +
        `quick command round trip ${ms(timings.callMs)} (median), bare request ${ms(timings.bareMs)} (median)`,
    );
  });

  it('exchanges the one-time token for a Strict HttpOnly cookie and refuses it again', async () => {
    const t0 = performance.now();
    const response = await page.goto(app.url, { waitUntil: 'load' });
    timings.loadMs = performance.now() - t0;
    assert.equal(response.status(), 200);
    assert.equal(page.url(), `${app.origin}/`, 'the redirect drops the token from the address');
    const exchange = response.request().redirectedFrom();
    assert.ok(exchange, 'the token URL redirects');
    assert.equal((await exchange.response()).status(), 303);

    const cookie = await authCookie(context);
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(cookie.path, '/');
    assert.ok(cookie.value.length >= 32 && !cookie.value.includes(app.token));

    const again = await request(app.port, { path: `/?t=${app.token}` });
    assert.equal(again.status, 403, 'a used token');
    assert.equal(again.headers['set-cookie'], undefined, 'a used token sets no cookie');
  });

  it('loads the real configuration, starts core when it is stopped and shows it running', async () => {
    await waitForCoreState(page, 'running');
    assert.equal(await page.title(), 'Veilmark');
    assert.equal(await page.getAttribute('html', 'translate'), 'no');

    const loaded = await lastAnswer(page, 'load_config');
    assert.ok(loaded?.ok, `load_config: ${JSON.stringify(loaded)}`);
    assert.equal(loaded.ok.fallback, null);
    assert.equal(loaded.ok.schema_note, null);
    assert.equal(loaded.ok.config.setting.log_retention_days, 3, 'the file written for this run');
    assert.equal(loaded.ok.config.setting.auto_hide_time, 17);
    await page.getByText('正在加载配置…').waitFor({ state: 'detached', timeout: 10000 });

    // core was found stopped, and the page started it once, unelevated.
    const statuses = (await pageCalls(page, 'core_status')).filter((c) => c.reply?.ok);
    assert.equal(statuses[0].reply.ok.running, false, 'core was not running at first');
    const starts = await pageCalls(page, 'start_core');
    assert.deepEqual(starts.map((c) => c.args), [{ elevated: false }]);
    assert.equal(starts[0].reply?.err, undefined, `start_core: ${JSON.stringify(starts[0].reply)}`);
    assert.ok(processesOf(path.join(programs.dir, 'Veilmark.exe')).length > 0, 'the copy of core beside the program runs');

    // Wine's token is always elevated: so is the core the page started, and
    // the status bar offers no restart as administrator.
    const status = await lastAnswer(page, 'core_status');
    assert.equal(status.ok.elevated, true, 'core runs elevated under Wine');
    await page.locator('.status-bar__shield').waitFor({ timeout: 10000 });
    assert.equal(await page.locator('[data-action="restart-admin"]').count(), 0);
    assert.equal(await page.locator('[data-action="restart"]').count(), 1);
    assert.equal(await page.locator('[data-action="quit"]').count(), 1);

    // The other start-up loads.
    const info = (await lastAnswer(page, 'app_info')).ok;
    assert.equal(info.name, 'Veilmark');
    assert.match(info.version, /^\d+\.\d+\.\d+$/);
    assert.equal((await lastAnswer(page, 'startup_action')).ok, null, 'no arguments: no start-up action');
    const location = (await lastAnswer(page, 'data_location')).ok;
    assert.equal(location.kind, 'portable');
    assert.equal(location.dir.replace(/\\+$/, '').toLowerCase(), programs.windowsDir.toLowerCase());
    assert.equal(await page.getByText(/部分数据加载失败/).count(), 0, 'every load succeeded');
    assert.deepEqual(await pageCalls(page, 'save_config'), [], 'loading saves nothing');

    // The update check went to the fake update service.
    await until('the update check at the fake service', async () =>
      (await service.requests()).some((r) => r.method === 'POST' && r.target.endsWith('/versions/check-update')), 30000);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);

    // Drops, zooming and links to other origins are cancelled; the rest is not.
    const cancelled = await page.evaluate(() => {
      const fire = (event, target = window) => (target.dispatchEvent(event), event.defaultPrevented);
      const outside = document.createElement('a');
      outside.href = 'http://127.0.0.1:1/';
      document.body.append(outside);
      const inside = document.createElement('a');
      inside.href = '#quick';
      document.body.append(inside);
      const click = () => new MouseEvent('click', { bubbles: true, cancelable: true });
      return {
        drop: fire(new DragEvent('drop', { cancelable: true })),
        ctrlWheel: fire(new WheelEvent('wheel', { ctrlKey: true, cancelable: true })),
        wheel: fire(new WheelEvent('wheel', { cancelable: true })),
        ctrlPlus: fire(new KeyboardEvent('keydown', { key: '+', ctrlKey: true, cancelable: true })),
        ctrlZero: fire(new KeyboardEvent('keydown', { key: '0', ctrlKey: true, cancelable: true })),
        ctrlC: fire(new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, cancelable: true })),
        outside: fire(click(), outside),
        inside: fire(click(), inside),
      };
    });
    assert.deepEqual(cancelled, {
      drop: true,
      ctrlWheel: true,
      wheel: false,
      ctrlPlus: true,
      ctrlZero: true,
      ctrlC: false,
      outside: true,
      inside: false,
    });
  });

  it('takes core\'s auto-hide switch into the page and saves it to the file', async () => {
    // core's own change, as when its tray menu toggles the switch: the file
    // says so and core reloads it.
    const before = JSON.parse(readFileSync(programs.configFile, 'utf8'));
    assert.equal(before.setting.auto_hide_enabled, false);
    before.setting.auto_hide_enabled = true;
    const written = JSON.stringify(before);
    writeFileSync(programs.configFile, written);
    assert.equal(await sendPipeCommand({ cmd: 'reload_config' }, programs.dir), 0);

    // A poll sees core's new value, the page adopts it and saves it.
    const save = await until('the page\'s save of the switch', async () => {
      const saves = await pageCalls(page, 'save_config');
      return saves.find((c) => c.args.config.setting.auto_hide_enabled === true && c.reply);
    }, 30000);
    assert.deepEqual(save.reply, { id: save.id, ok: null }, 'saved');
    const statuses = (await pageCalls(page, 'core_status')).filter((c) => c.reply?.ok?.auto_hide_enabled === true);
    assert.ok(statuses.length > 0 && statuses[0].id < save.id, 'core reported the switch before the page saved it');
    assert.equal(save.args.config.setting.log_retention_days, 3, 'the whole configuration, the rest as loaded');
    assert.equal((await pageCalls(page, 'save_config')).length, 1, 'one save');

    // The file is the settings program's (its own format), with the switch on.
    const text = readFileSync(programs.configFile, 'utf8');
    assert.notEqual(text, written, 'rewritten by the settings program');
    const saved = JSON.parse(text);
    assert.equal(saved.setting.auto_hide_enabled, true);
    assert.equal(saved.setting.auto_hide_time, 17);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  });

  it('sends the exact policy with a fresh nonce per load, and the page breaks none of it', async () => {
    const nonces = [];
    for (let load = 0; load < 3; load++) {
      const response = load === 0 ? await page.reload() : await page.goto(`${app.origin}/index.html`);
      assert.equal(response.status(), 200);
      const headers = response.headers();
      const match = policyFor(app.port).exec(headers['content-security-policy'] ?? '');
      assert.ok(match, `policy: ${headers['content-security-policy']}`);
      const policyNonces = [...match[1].matchAll(/'nonce-([0-9]+)'/g)].map((m) => m[1]);
      const html = await response.text();
      const styleNonces = [...html.matchAll(/<style nonce="([^"]*)"/g)].map((m) => m[1]);
      assert.ok(styleNonces.length > 0);
      assert.deepEqual(new Set(styleNonces), new Set(policyNonces), 'every <style nonce> is in the policy');
      assert.ok(!html.includes('__VEILMARK_STYLE_NONCE__') && !html.includes('__VEILMARK_SHELL__'));
      assert.equal(await page.getAttribute('meta[name="veilmark-shell"]', 'content'), '1');
      assert.equal(headers['cache-control'], 'no-store');
      assert.equal(headers['x-content-type-options'], 'nosniff');
      assert.equal(headers['referrer-policy'], 'no-referrer');
      assert.equal(headers['x-frame-options'], 'DENY');
      assert.equal(headers['cross-origin-resource-policy'], 'same-origin');
      nonces.push(...policyNonces);
      await waitForCoreState(page, 'running');
    }
    assert.equal(new Set(nonces).size, nonces.length, `nonces repeat: ${nonces}`);
    // The inline style with the nonce applied; nothing was blocked.
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), 'rgb(243, 243, 243)');
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(consoleErrors.filter((t) => /Content Security Policy/i.test(t)), []);
  });

  it('serves the page files byte for byte and nothing else', async () => {
    const cookie = `vm_auth=${(await authCookie(context)).value}`;
    const files = [];
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const full = path.join(dir, name);
        if (statSync(full).isDirectory()) walk(full);
        else files.push(path.relative(pageDir, full).split(path.sep).join('/'));
      }
    };
    walk(pageDir);
    for (const file of files.filter((f) => f !== 'index.html')) {
      const got = await request(app.port, { path: `/${file}`, headers: { Cookie: cookie } });
      assert.equal(got.status, 200, file);
      assert.ok(got.body.equals(readFileSync(path.join(pageDir, file))), `${file} differs from the built file`);
      assert.equal(got.headers['content-encoding'], undefined, file);
      // A browser that takes Brotli gets the stored bytes as they are.
      const compressed = await request(app.port, { path: `/${file}`, headers: { Cookie: cookie, 'Accept-Encoding': 'gzip, deflate, br, zstd' } });
      assert.equal(compressed.status, 200, file);
      assert.equal(compressed.headers['content-encoding'], 'br', file);
      assert.equal(compressed.headers.vary, 'Accept-Encoding', file);
      assert.ok(brotliDecompressSync(compressed.body).equals(readFileSync(path.join(pageDir, file))), `${file}: Brotli bytes differ`);
    }
    const cases = [
      ['a path outside the table', { path: '/assets/../index.html', headers: { Cookie: cookie } }, 404],
      ['an escaped dot-dot', { path: '/assets/%2e%2e/index.html', headers: { Cookie: cookie } }, 404],
      ['an unknown file', { path: '/secret.txt', headers: { Cookie: cookie } }, 404],
      ['another method', { method: 'DELETE', path: '/', headers: { Cookie: cookie } }, 405],
      ['a chunked body', { method: 'POST', path: '/api/call', headers: { Cookie: cookie, 'X-Veilmark-Bridge': '1', 'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' }, body: '[]' }, 400],
      ['a preflight', { method: 'OPTIONS', path: '/api/call', headers: { Cookie: cookie, Origin: app.origin } }, 403],
      ['no cookie', { path: '/' }, 403],
      ['a wrong cookie', { path: '/', headers: { Cookie: 'vm_auth=' + 'A'.repeat(43) } }, 403],
      ['a name-based Host', { path: '/', headers: { Cookie: cookie, Host: `localhost:${app.port}` } }, 421],
      ['a Host without the port', { path: '/', headers: { Cookie: cookie, Host: '127.0.0.1' } }, 421],
      ['a foreign Origin', { path: '/', headers: { Cookie: cookie, Origin: 'http://127.0.0.1:1' } }, 403],
      ['a cross-site fetch', { path: '/', headers: { Cookie: cookie, 'Sec-Fetch-Site': 'cross-site' } }, 403],
      ['a same-site fetch', { path: '/', headers: { Cookie: cookie, 'Sec-Fetch-Site': 'same-site' } }, 403],
      ['the stream without its header', { path: '/api/events', headers: { Cookie: cookie } }, 403],
      ['the stream without the cookie', { path: '/api/events', headers: { 'X-Veilmark-Bridge': '1' } }, 403],
      ['a call without the cookie', { method: 'POST', path: '/api/call', headers: { 'X-Veilmark-Bridge': '1', 'Content-Type': 'application/json' }, body: '[]' }, 403],
    ];
    for (const [what, options, status] of cases) {
      const got = await request(app.port, options);
      assert.equal(got.status, status, what);
      assert.ok(!Object.keys(got.headers).some((h) => h.startsWith('access-control-')), `${what}: no CORS headers`);
    }
  });

  it('lets no page from another loopback port call the program', async () => {
    const foreign = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>other</title>');
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    try {
      const other = await context.newPage(); // same profile: it holds the cookie
      await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
      const target = app.origin;
      const outcomes = await other.evaluate(async (target) => {
        const attempt = async (url, init) => {
          try {
            const res = await fetch(url, init);
            return `status ${res.status} ${res.type}`;
          } catch (e) {
            return `failed ${e.name}`;
          }
        };
        const close = JSON.stringify([{ id: 1, window: 'close', args: {} }]);
        return {
          stream: await attempt(`${target}/api/events`, { credentials: 'include', headers: { 'X-Veilmark-Bridge': '1' } }),
          call: await attempt(`${target}/api/call`, {
            method: 'POST',
            credentials: 'include',
            headers: { 'X-Veilmark-Bridge': '1', 'Content-Type': 'application/json', 'X-Veilmark-Stream': '1' },
            body: close,
          }),
          simple: await attempt(`${target}/api/call`, { method: 'POST', mode: 'no-cors', credentials: 'include', body: close }),
          page: await attempt(`${target}/`, { credentials: 'include' }),
        };
      }, target);
      assert.equal(outcomes.stream, 'failed TypeError');
      assert.equal(outcomes.call, 'failed TypeError');
      assert.equal(outcomes.page, 'failed TypeError');
      // A no-cors request gets at most an opaque answer (the resource policy
      // also blocks that); whether it ran shows in the program's life below.
      assert.ok(['status 0 opaque', 'failed TypeError'].includes(outcomes.simple), outcomes.simple);
      await other.close();
      // Still running, and its own page still calls it.
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(app.exitCode, undefined, 'the program is still running');
      await page.reload();
      await waitForCoreState(page, 'running');
    } finally {
      foreign.close();
    }
  });

  it('gives the events to the newest stream and supersedes the older one', async () => {
    await page.evaluate(STREAM_TOOLS);
    assert.equal(await page.evaluate(() => window.__vm.open('a')), 200);
    assert.equal(await page.evaluate(() => window.__vm.open('b')), 200);
    const a = await until('the old stream to end', async () => {
      const s = await page.evaluate(() => window.__vm.state('a'));
      return s.done ? s : null;
    }, 20000);
    assert.deepEqual(a.events.map((e) => e.event), ['hello', 'superseded']);

    // A second start hands its arguments over and exits 0; the newest stream
    // hears "about" once.
    const second = runProgram(['about'], app.env);
    const code = await Promise.race([second.exited, deadline(45000)]);
    assert.equal(code, 0, 'the second start exits 0');
    const b = await until('open-about on the newest stream', async () => {
      const s = await page.evaluate(() => window.__vm.state('b'));
      return s.events.some((e) => e.event === 'emit' && e.data.event === 'open-about') ? s : null;
    }, 20000);
    const emits = b.events.filter((e) => e.event === 'emit').map((e) => e.data.event);
    assert.deepEqual(emits, ['open-about']);

    // A call on the newest stream is answered on it.
    const posted = await page.evaluate(() => window.__vm.post('b', [{ id: 41, cmd: 'app_info', args: {} }, { id: 42, cmd: 'no_such_command', args: {} }]));
    assert.equal(posted.status, 202);
    assert.deepEqual(JSON.parse(posted.body), { accepted: 2 });
    const replies = await until('both replies', async () => {
      const s = await page.evaluate(() => window.__vm.state('b'));
      const r = s.events.filter((e) => e.event === 'reply');
      return r.length === 2 ? r : null;
    }, 20000);
    const byId = Object.fromEntries(replies.map((r) => [r.data.id, r.data]));
    assert.equal(byId[41].ok.name, 'Veilmark');
    assert.equal(byId[42].err, '未知命令: no_such_command');

    const t = await page.evaluate(() => window.__vm.timings('b', 41));
    timings.callMs = t.call;
    timings.bareMs = t.bare;
    assert.ok(t.call < 1000, `a quick command took ${t.call} ms`);
  });
});
