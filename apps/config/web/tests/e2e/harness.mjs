// Runs veilmark-config.exe under Wine in its headless test mode and drives
// Debian's Chromium against the page it serves.
//   VEILMARK_CONFIG_EXE   the program (a Linux path)
//   VEILMARK_CORE_EXE     core (default: Veilmark.exe beside the program)
//   VEILMARK_FAKE_SERVICE_EXE  the fake update service (default:
//                         fake_update_service.exe beside the program)
//   VEILMARK_LIMITED_LAUNCH  limited_launch.exe (default: beside the program),
//                         which starts it with a non-elevated token: an
//                         elevated settings program has no test mode
//   VEILMARK_WINE_DIR     the build tree's Wine environment
//   VEILMARK_SOURCE_DIR   the source tree (for scripts/wine-exec.sh)
//   VEILMARK_PAGE_DIR     the page files embedded in the program
//   VEILMARK_CHROMIUM     the browser (default /usr/bin/chromium)

import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const exe = process.env.VEILMARK_CONFIG_EXE ?? '';
export const pageDir = process.env.VEILMARK_PAGE_DIR ?? '';
export const coreExe = process.env.VEILMARK_CORE_EXE ?? (exe ? path.join(path.dirname(exe), 'Veilmark.exe') : '');
export const fakeServiceExe =
  process.env.VEILMARK_FAKE_SERVICE_EXE ?? (exe ? path.join(path.dirname(exe), 'fake_update_service.exe') : '');
const sourceDir = process.env.VEILMARK_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../../../..');
const wineExec = path.join(sourceDir, 'scripts', 'wine-exec.sh');
const limitedLaunch = process.env.VEILMARK_LIMITED_LAUNCH ?? path.join(path.dirname(exe), 'limited_launch.exe');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves with 'timeout' after ms without keeping the process alive. */
export const deadline = (ms) => new Promise((resolve) => setTimeout(resolve, ms, 'timeout').unref());

export async function until(what, condition, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** A Linux path as the program sees it under Wine (drive Z: is /). */
export const windowsPath = (linuxPath) => 'Z:' + linuxPath.replaceAll('/', '\\');

const scratch = mkdtempSync(path.join(os.tmpdir(), 'veilmark-config-e2e-'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

/**
 * Runs a program once, non-elevated (limited_launch.exe: an elevated settings
 * program has no test mode); resolves with its exit code (or null on a signal).
 */
export function runProgram(args, env = {}, program = exe) {
  const child = spawn('bash', [wineExec, limitedLaunch, windowsPath(program), ...args], {
    env: { ...process.env, VEILMARK_SHELL: 'headless', ...env },
    stdio: ['ignore', 'ignore', 'ignore'],
    detached: true,
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { child, exited };
}

let started = 0;

/**
 * A folder of its own holding copies of the settings program and core: in a
 * writable folder without an installation mark they are portable and keep
 * config.json and their other files beside them, so nothing a run writes
 * reaches the build tree or a later run. `config`: the config.json to start
 * with (none: the programs' defaults).
 */
export function portableCopy(config) {
  const dir = path.join(scratch, `programs-${++started}`);
  mkdirSync(dir, { recursive: true });
  const program = path.join(dir, path.basename(exe));
  copyFileSync(exe, program);
  copyFileSync(coreExe, path.join(dir, 'Veilmark.exe'));
  const configFile = path.join(dir, 'config.json');
  if (config !== undefined) writeFileSync(configFile, JSON.stringify(config));
  return { dir, program, configFile, windowsDir: windowsPath(dir) };
}

/**
 * Starts a first instance and reads its URL from the URL file. options:
 * program (default the one in the build tree), env (added to the program's).
 */
export async function startConfig(args = [], options = {}) {
  const dir = path.join(scratch, `run-${++started}`);
  mkdirSync(path.join(dir, 'appdata'), { recursive: true });
  const urlFile = path.join(dir, 'url.txt');
  const env = {
    VEILMARK_SHELL_URL_FILE: windowsPath(urlFile),
    APPDATA: windowsPath(path.join(dir, 'appdata')),
    ...options.env,
  };
  const t0 = performance.now();
  const { child, exited } = runProgram(args, env, options.program ?? exe);
  let exitCode;
  exited.then((code) => (exitCode = code));
  const url = await until('the URL file', () => {
    if (exitCode !== undefined) throw new Error(`veilmark-config.exe exited with ${exitCode} before announcing its URL`);
    if (!existsSync(urlFile)) return null;
    const match = /(http:\/\/127\.0\.0\.1:(\d+)\/\?t=[^\s]+)/.exec(readFileSync(urlFile, 'utf8'));
    return match ? match[1].trim() : null;
  }, 60000);
  const parsed = new URL(url);
  return {
    url,
    token: parsed.searchParams.get('t'),
    port: Number(parsed.port),
    origin: parsed.origin,
    env,
    startMs: performance.now() - t0,
    exited,
    get exitCode() {
      return exitCode;
    },
    /** Ends the program if it still runs (the test mode's close did not). */
    kill() {
      if (exitCode !== undefined) return;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* gone already */
      }
    },
  };
}

export const BROWSER_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.VEILMARK_CHROMIUM ?? '/usr/bin/chromium',
    args: BROWSER_FLAGS,
    headless: true,
    timeout: 60000,
  });
}

/** One raw HTTP request (any Host header, no redirects followed). */
export function request(port, { method = 'GET', path: target = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const all = { Host: `127.0.0.1:${port}`, ...headers };
    if (body !== undefined && !('Transfer-Encoding' in all)) all['Content-Length'] = Buffer.byteLength(body);
    const req = http.request(
      { host: '127.0.0.1', port, method, path: target, headers: all, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      },
    );
    req.setTimeout(20000, () => req.destroy(new Error(`${method} ${target}: no answer in 20 s`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** The auth cookie the exchange left in a browser context. */
export async function authCookie(context) {
  const cookie = (await context.cookies()).find((c) => c.name === 'vm_auth');
  if (!cookie) throw new Error('no vm_auth cookie');
  return cookie;
}

// Installed in the page for the tests: event streams and batches of the
// program's wire protocol, so a test can see program events or answers
// without relying on what the page shows.
export const STREAM_TOOLS = () => {
  if (window.__vm) return;
  const streams = {};
  window.__vm = {
    async open(name) {
      const s = { events: [], done: false, sid: null };
      streams[name] = s;
      const res = await fetch('/api/events', { headers: { 'X-Veilmark-Bridge': '1' } });
      s.status = res.status;
      if (res.status !== 200) {
        s.done = true;
        return res.status;
      }
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let text = '';
      (async () => {
        try {
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            text += decoder.decode(value, { stream: true });
            let cut;
            while ((cut = text.indexOf('\n\n')) >= 0) {
              const block = text.slice(0, cut);
              text = text.slice(cut + 2);
              const event = /^event: (.*)$/m.exec(block)?.[1];
              const data = /^data: (.*)$/m.exec(block)?.[1];
              if (!event) continue;
              const parsed = JSON.parse(data);
              if (event === 'hello') s.sid = String(parsed.stream);
              s.events.push({ event, data: parsed });
            }
          }
        } catch {
          /* closed */
        }
        s.done = true;
      })();
      const deadline = Date.now() + 20000;
      while (s.sid === null && !s.done && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      return res.status;
    },
    async post(name, items) {
      const res = await fetch('/api/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Veilmark-Bridge': '1', 'X-Veilmark-Stream': streams[name].sid },
        body: JSON.stringify(items),
      });
      return { status: res.status, body: await res.text() };
    },
    /** Medians (ms) of n quick-command round trips and of n bare requests. */
    async timings(name, n) {
      const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const s = streams[name];
      const call = [];
      const bare = [];
      for (let i = 0; i < n; i++) {
        const id = 100000 + i;
        const t0 = performance.now();
        await window.__vm.post(name, [{ id, cmd: 'app_info', args: {} }]);
        while (!s.events.some((e) => e.event === 'reply' && e.data.id === id)) await new Promise((r) => setTimeout(r, 0));
        call.push(performance.now() - t0);
        const t1 = performance.now();
        await (await fetch('/logo.svg', { cache: 'no-store' })).arrayBuffer();
        bare.push(performance.now() - t1);
      }
      return { call: median(call), bare: median(bare) };
    },
    state(name) {
      const s = streams[name];
      return { sid: s.sid, done: s.done, events: s.events };
    },
  };
};

/** Closes the program through the bridge (headless close exits 0), else kills it. */
export async function closeConfig(app, page) {
  if (app.exitCode !== undefined) return app.exitCode;
  try {
    if (page && !page.isClosed()) {
      await page.evaluate(STREAM_TOOLS);
      await page.evaluate(() => window.__vm.open('closer'));
      // The program may end before its 202 arrives.
      await page.evaluate(() => window.__vm.post('closer', [{ id: 1, window: 'close', args: {} }])).catch(() => undefined);
      const code = await Promise.race([app.exited, deadline(20000)]);
      if (code !== 'timeout') return code;
    }
  } catch {
    /* fall through to the kill */
  }
  app.kill();
  return null;
}

// ---- core, the pipe and the fake update service ------------------------------

/**
 * The Linux ids of the Wine processes running `program` (a Linux path; Wine
 * shows a process's command line with the Windows path, Z:\… for a Linux
 * one).
 */
export function processesOf(program) {
  const wanted = [windowsPath(program).toLowerCase(), program.toLowerCase()];
  const ids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let line;
    try {
      line = readFileSync(`/proc/${name}/cmdline`, 'utf8').replaceAll('\0', ' ').toLowerCase();
    } catch {
      continue; // gone meanwhile
    }
    if (wanted.some((w) => line.includes(w))) ids.push(Number(name));
  }
  return ids;
}

/** Ends the processes running `program` that are still there after waitMs. */
export async function endProcessesOf(program, waitMs) {
  const gone = await until(`${path.basename(program)} to end`, () => processesOf(program).length === 0, waitMs).catch(() => false);
  if (gone) return true;
  for (const id of processesOf(program)) {
    try {
      process.kill(id, 'SIGKILL');
    } catch {
      /* gone already */
    }
  }
  return false;
}

/**
 * Writes one command line into core's pipe through Wine's cmd (no reply is
 * read: the command's effect shows elsewhere). Resolves with cmd's exit code.
 */
export async function sendPipeCommand(command, workDir) {
  const batch = path.join(workDir, `pipe-${Date.now()}.cmd`);
  writeFileSync(batch, `@echo off\r\necho ${JSON.stringify(command)}>\\\\.\\pipe\\veilmark\r\n`);
  const child = spawn('bash', [wineExec, 'cmd', '/c', windowsPath(batch)], {
    env: { ...process.env },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const code = await Promise.race([new Promise((resolve) => child.on('exit', resolve)), deadline(30000)]);
  if (code === 'timeout') child.kill('SIGKILL');
  return code;
}

/**
 * Asks core of the portable copy in `dir` to quit, and waits up to 30 s for
 * it to end. Wine's cmd tells nothing of its write (it ends with 0 whether
 * or not the line reached the pipe, and core serves one client at a time),
 * so the quit is written again every 10 s while core runs. Resolves with
 * { ended, log }: whether core ended, and otherwise the last lines of its
 * log (core is then killed).
 */
export async function quitCore(dir) {
  const core = path.join(dir, 'Veilmark.exe');
  for (let attempt = 0; attempt < 3; ++attempt) {
    if (processesOf(core).length === 0) return { ended: true, log: '' };
    await sendPipeCommand({ cmd: 'quit' }, dir);
    const gone = await until('core to end', () => processesOf(core).length === 0, 10000).catch(() => false);
    if (gone) return { ended: true, log: '' };
  }
  const logs = path.join(dir, 'logs');
  const files = existsSync(logs) ? readdirSync(logs).filter((f) => f.endsWith('.log')).sort() : [];
  const log = files.length ? readFileSync(path.join(logs, files.at(-1)), 'utf8').split('\n').slice(-15).join('\n') : '(no log)';
  await endProcessesOf(core, 0);
  return { ended: false, log };
}

/** The fake update service under Wine on a free port; stop() ends it. */
export async function startFakeService() {
  const dir = path.join(scratch, `service-${++started}`);
  mkdirSync(dir, { recursive: true });
  const portFile = path.join(dir, 'port.txt');
  const { child, exited } = runProgram(['--port-file', windowsPath(portFile)], {}, fakeServiceExe);
  let exitCode;
  exited.then((code) => (exitCode = code));
  const port = await until('the fake update service\'s port', () => {
    if (exitCode !== undefined) throw new Error(`fake_update_service exited with ${exitCode}`);
    if (!existsSync(portFile)) return null;
    return Number(readFileSync(portFile, 'utf8').trim()) || null;
  }, 60000);
  const control = (method, target) =>
    request(port, { method, path: target, ...(method === 'POST' ? { body: '', headers: { 'Content-Type': 'application/json' } } : {}) });
  return {
    port,
    baseUrl: `http://127.0.0.1:${port}/api/v1`,
    /**
     * Queues replies for "<METHOD> <suffix>" of the project's routes (suffix
     * as the client appends it, e.g. "/announcements"); repeatLast: the last
     * one answers every later request too.
     */
    async script(method, suffix, replies, repeatLast = false) {
      const route = `${method} /api/v1/public/oskvell%2Dveilmark${suffix}`;
      const body = JSON.stringify({ route, replies, repeat_last: repeatLast });
      const reply = await request(port, { method: 'POST', path: '/__control/script', body, headers: { 'Content-Type': 'application/json' } });
      if (reply.status !== 200) throw new Error(`script ${route}: ${reply.status} ${reply.body}`);
    },
    /** The requests it received so far: [{method, target, …}]. */
    async requests() {
      const reply = await control('GET', '/__control/requests');
      return JSON.parse(reply.body.toString('utf8'));
    },
    async stop() {
      if (exitCode !== undefined) return;
      await control('POST', '/__control/quit').catch(() => undefined);
      if ((await Promise.race([exited, deadline(5000)])) === 'timeout') {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          /* gone already */
        }
      }
    },
  };
}

// ---- shared by the test files ------------------------------------------------

/** The window helper program (test windows with chosen titles). */
export const helperExe =
  process.env.VEILMARK_WINDOW_HELPER_EXE ?? (exe ? path.join(path.dirname(exe), 'page_window_helper.exe') : '');
/** Where the screenshots go; none taken when empty. */
export const screenshotDir = process.env.VEILMARK_SCREENSHOT_DIR ?? '';
/** The settings window's size. */
export const VIEWPORT = { width: 1120, height: 760 };

// Records the page's bridge calls and the replies on its event stream (read
// through a tee), and the stream's id, so that a test can send a command on
// the page's own stream: a stream of the test's own would take the page's
// place.
export const BRIDGE_LOG = () => {
  const log = { calls: [], replies: {}, stream: null };
  window.__bridgeLog = log;
  const realFetch = window.fetch.bind(window);
  const readStream = async (body) => {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        text += decoder.decode(value, { stream: true });
        let cut;
        while ((cut = text.indexOf('\n\n')) >= 0) {
          const block = text.slice(0, cut);
          text = text.slice(cut + 2);
          const event = /^event: (.*)$/m.exec(block)?.[1];
          const data = /^data: (.*)$/m.exec(block)?.[1];
          if (event === 'reply' && data) {
            const reply = JSON.parse(data);
            log.replies[reply.id] = reply;
          }
        }
      }
    } catch {
      /* the stream ended */
    }
  };
  window.fetch = async (input, init = {}) => {
    const url = String(input instanceof Request ? input.url : input);
    if (url.endsWith('/api/call') && typeof init.body === 'string') {
      log.stream = init.headers?.['X-Veilmark-Stream'] ?? log.stream;
      try {
        for (const item of JSON.parse(init.body)) log.calls.push(item);
      } catch {
        /* not a batch */
      }
    }
    const response = await realFetch(input, init);
    if (!url.endsWith('/api/events') || !response.ok || !response.body) return response;
    const [mine, theirs] = response.body.tee();
    void readStream(mine);
    return new Response(theirs, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
  let next = 900000;
  /** One command on the page's stream; resolves with its reply. */
  window.__call = async (cmd, args = {}) => {
    const id = ++next;
    const res = await realFetch('/api/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Veilmark-Bridge': '1', 'X-Veilmark-Stream': log.stream },
      body: JSON.stringify([{ id, cmd, args }]),
    });
    if (res.status !== 202) return { status: res.status };
    const until = Date.now() + 20000;
    while (!log.replies[id] && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    return log.replies[id] ?? { timeout: true };
  };
};

/** The page's calls of a command so far, each with its reply (or undefined). */
export const pageCalls = (page, cmd) =>
  page.evaluate((cmd) => window.__bridgeLog.calls.filter((c) => c.cmd === cmd).map((c) => ({ ...c, reply: window.__bridgeLog.replies[c.id] })), cmd);

/** The native default configuration (the programs' own fixture). */
export function defaultConfig() {
  return JSON.parse(readFileSync(path.join(sourceDir, 'libs/common/tests/fixtures/default_config.json'), 'utf8'));
}

export const readConfig = (file) => JSON.parse(readFileSync(file, 'utf8'));

/** Waits until config.json holds what check() looks for. */
export async function fileWhere(file, what, check, timeoutMs = 15000) {
  return until(what, () => {
    try {
      const config = readConfig(file);
      return check(config) ? config : null;
    } catch {
      return null; // being replaced
    }
  }, timeoutMs);
}

// ---- the page ------------------------------------------------------------------

export const nav = (page, id) => page.locator(`button.nav-item[data-tab="${id}"]`);
export async function gotoTab(page, id) {
  await nav(page, id).click();
  await page.locator(`[data-tab-page="${id}"]`).waitFor({ timeout: 10000 });
}
export const saveIdle = (page) => page.locator('.status-bar__save[data-saving="false"]').waitFor({ timeout: 10000 });
