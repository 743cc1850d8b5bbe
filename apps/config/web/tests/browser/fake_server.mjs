// A stand-in for veilmark-config.exe's page server, for the browser tests.
//
// It serves the built page (dist/) the way the program does: the shell meta
// reads "1", every style-nonce placeholder gets a fresh random 64-bit number
// and the policy header lists exactly those nonces. It speaks the bridge's
// wire protocol as the native side does: an event stream per page (hello
// first, replies and emits on it, "superseded" when a newer stream opens),
// batches on POST /api/call answered 202 with their replies on the stream,
// X-Veilmark-Bridge required, 409 for a stream it never opened, a batch
// still accepted for a stream that ended less than 5 s ago (its replies are
// dropped), and a batch sent again under the number (X-Veilmark-Batch) of one
// already taken for that stream answered 202 without running its calls.
//
// A test scripts the commands (values, functions, errors), reads what the
// page called and which window operations it asked for, holds a reply until
// it lets it go, and emits the program's events. No authentication exchange:
// the page is loaded straight from "/".
//
// As a program: node fake_server.mjs [--dist DIR] [--port N] serves the page
// with the default answers until interrupted (a preview with the bridge).

import { randomBytes } from 'node:crypto';
import { readFileSync, existsSync, statSync, readdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const ENDED_STREAM_GRACE_MS = 5000;
export const MAX_BATCH_BYTES = 8 * 1024 * 1024;

const WINDOW_OPS = new Set([
  'minimize',
  'maximize',
  'unmaximize',
  'toggle_maximize',
  'is_maximized',
  'close',
  'destroy',
  'start_dragging',
  'start_resize_dragging',
  'set_theme',
  'focus_changed',
]);

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

/** The policy the program sends with a page carrying these style nonces. */
export function policyFor(port, nonces = []) {
  const style = ["style-src 'self' 'unsafe-inline'", ...nonces.map((n) => `'nonce-${n}'`)].join(' ');
  return `default-src 'self'; connect-src 'self' ipc: http://127.0.0.1:${port}; img-src 'self' data:; ${style}; script-src 'self'`;
}

const randomU64 = () => randomBytes(8).readBigUInt64LE().toString();

/** The native default configuration (the program's own fixture). */
export function defaultConfig() {
  const source = process.env.VEILMARK_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../../../..');
  const fixture = path.join(source, 'libs/common/tests/fixtures/default_config.json');
  const config = JSON.parse(readFileSync(fixture, 'utf8'));
  // Consent already answered: the first-run question is no part of these tests.
  config.relvio.analytics = true;
  config.relvio.analytics_consent_sent = true;
  return config;
}

/** Answers of a program whose core runs unelevated, with nothing unusual. */
export function defaultAnswers() {
  return {
    key_labels: {},
    backdrop_kind: 'solid',
    startup_action: null,
    load_config: () => ({ config: defaultConfig(), fallback: null, schema_note: null }),
    list_windows: [],
    window_icons: {},
    autostart_status: { enabled: false, method: null },
    app_info: {
      name: 'Veilmark',
      version: '3.2.0',
      website: 'https://example.org/veilmark',
      author: 'Oskvell',
      email: 'veilmark@example.org',
      blog: 'https://example.org/blog',
      license: 'MIT',
    },
    pssuspend_available: false,
    whitelist_builtins: [{ key: 'core', names: ['Veilmark.exe', 'core.exe'] }],
    data_location: { dir: 'C:\\Veilmark\\data', program_dir: 'C:\\Veilmark', kind: 'portable' },
    core_status: { running: true, hidden: false, elevated: false, monitoring: true, auto_hide_enabled: false },
    save_config: null,
    regex_breadth: (args) => (Array.isArray(args.patterns) ? args.patterns.map(() => 0) : []),
    relvio_project_links: (args) => ({ locale: args.locale ?? 'zh-CN', fetched_at: 0, links: [] }),
    relvio_check_update: {
      should_update: false,
      required: false,
      reason_codes: [],
      current_version: '3.2.0',
      latest_version: null,
      target_version: null,
    },
    relvio_announcements: [],
    analytics_track: null,
    analytics_flush: null,
    analytics_set_consent: null,
    set_hotkeys_enabled: true,
    start_core: true,
    restart_core: true,
    quit_core: null,
    open_log_dir: null,
    open_program_dir: null,
    current_session_log: '',
    relvio_feedback_options: { github_forward_available: false, contact_required_for_forward: true },
    relvio_submit_feedback: null,
    relvio_upload_log: null,
    open_external: null,
    show_windows: null,
    hide_windows: null,
    freeze_pids: null,
    resume_pids: null,
    start_key_capture: null,
    stop_key_capture: true,
    hotkey_taken: false,
  };
}

/** Thrown (or rejected) by a handler: the call is answered with this text. */
export class CommandError extends Error {}
export const fail = (text) => {
  throw new CommandError(text);
};

/**
 * Starts the fake on 127.0.0.1 (a free port unless given).
 * options.dist: the built page; options.answers: command name → value, or a
 * function (args, call) → value or promise; a thrown or rejected Error (or a
 * CommandError) answers with its message as the error text.
 */
export async function startFakeServer({ dist, answers = {}, port = 0, shell = '1' } = {}) {
  if (!dist || !existsSync(path.join(dist, 'index.html'))) throw new Error(`no built page in ${dist}`);
  const files = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.set('/' + path.relative(dist, full).split(path.sep).join('/'), readFileSync(full));
    }
  };
  walk(dist);

  const state = {
    answers: { ...defaultAnswers(), ...answers },
    calls: [], // every command and window operation, in arrival order
    batches: 0,
    log: [], // {type: 'call' | 'reply', name, id} in the order they happened
    pages: [], // {nonces, policy} per index page served
    streams: new Map(), // sid → {res, open, endedAt}
    current: null,
    maximized: false,
    holds: new Map(), // name → list of pending holds
    waiters: new Set(),
    sockets: new Set(),
    refuseStreams: false, // new event streams are refused (a program that went away)
    streamRequests: 0, // requests for an event stream, refused ones included
    takenBatches: new Set(), // "sid\nnumber" of every numbered batch taken
    repeatedBatches: 0, // batches sent again and not run a second time
    loseAnswers: [], // filters: the next batch with a matching call is taken, its answer lost
  };

  const notify = () => {
    for (const waiter of [...state.waiters]) waiter();
  };

  const sseWrite = (stream, event, data) => {
    if (!stream?.open) return false;
    stream.res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
    return true;
  };

  const endStream = (stream) => {
    if (!stream.open) return;
    stream.open = false;
    stream.endedAt = Date.now();
    if (state.current === stream) state.current = null;
    stream.res.end();
    notify();
  };

  const streamState = (sid) => {
    const stream = state.streams.get(sid);
    if (!stream) return 'unknown';
    if (stream.open) return 'live';
    return Date.now() - stream.endedAt < ENDED_STREAM_GRACE_MS ? 'ended' : 'unknown';
  };

  const windowOp = (op, args) => {
    switch (op) {
      case 'is_maximized':
        return state.maximized;
      case 'maximize':
        state.maximized = true;
        return null;
      case 'unmaximize':
        state.maximized = false;
        return null;
      case 'toggle_maximize':
        state.maximized = !state.maximized;
        return null;
      case 'start_resize_dragging':
        if (typeof args?.direction !== 'string') fail('start_resize_dragging: direction');
        return null;
      default:
        return null;
    }
  };

  const answerOf = async (call) => {
    const held = state.holds.get(call.name);
    if (held?.length) {
      const hold = held.shift();
      hold.arrive(call);
      const outcome = await hold.outcome;
      if (outcome.error !== undefined) fail(outcome.error);
      if (outcome.hasValue) return outcome.value;
    }
    if (call.kind === 'window') {
      if (!WINDOW_OPS.has(call.name)) fail(`不允许的窗口操作: ${call.name}`);
      const scripted = state.answers[`window:${call.name}`];
      if (scripted !== undefined) return typeof scripted === 'function' ? scripted(call.args, call) : scripted;
      return windowOp(call.name, call.args);
    }
    if (!Object.hasOwn(state.answers, call.name)) fail(`未知命令: ${call.name}`);
    const answer = state.answers[call.name];
    return typeof answer === 'function' ? answer(call.args, call) : answer;
  };

  const run = async (call, stream) => {
    let reply;
    try {
      const value = await answerOf(call);
      reply = { id: call.id, ok: value === undefined ? null : value };
    } catch (error) {
      reply = { id: call.id, err: error instanceof Error ? error.message : String(error) };
    }
    call.reply = reply;
    call.answeredAt = Date.now();
    state.log.push({ type: 'reply', name: call.name, id: call.id });
    // Replies go to the stream the batch named; an ended one drops them.
    sseWrite(stream, 'reply', reply);
    notify();
  };

  const commonHeaders = (res, nonces = []) => {
    res.setHeader('Cache-Control', 'no-store');
    res.setHeader('X-Content-Type-Options', 'nosniff');
    res.setHeader('Referrer-Policy', 'no-referrer');
    res.setHeader('X-Frame-Options', 'DENY');
    res.setHeader('Cross-Origin-Resource-Policy', 'same-origin');
    res.setHeader('Content-Security-Policy', policyFor(server.address().port, nonces));
  };

  const refuse = (res, status) => {
    commonHeaders(res);
    res.writeHead(status, { Connection: 'close' });
    res.end();
  };

  const serveFile = (req, res) => {
    const target = req.url.split('?')[0];
    const lookup = target === '/' ? '/index.html' : target;
    const bytes = files.get(lookup);
    if (!bytes) return refuse(res, 404);
    let body = bytes;
    const nonces = [];
    if (lookup === '/index.html') {
      const html = bytes
        .toString('utf8')
        .replaceAll('__VEILMARK_STYLE_NONCE__', () => {
          const nonce = randomU64();
          nonces.push(nonce);
          return nonce;
        })
        .replaceAll('__VEILMARK_SHELL__', shell);
      state.pages.push({ nonces, policy: policyFor(server.address().port, nonces) });
      body = Buffer.from(html, 'utf8');
    }
    commonHeaders(res, nonces);
    res.writeHead(200, {
      'Content-Type': CONTENT_TYPES[path.extname(lookup)] ?? 'application/octet-stream',
      'Content-Length': body.length,
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  };

  const openEvents = (req, res) => {
    state.streamRequests += 1;
    if (state.refuseStreams) return refuse(res, 503);
    const sid = randomBytes(16).toString('hex');
    const stream = { sid, res, open: true, endedAt: 0 };
    commonHeaders(res);
    res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8' });
    state.streams.set(sid, stream);
    const previous = state.current;
    state.current = stream;
    sseWrite(stream, 'hello', { stream: sid });
    if (previous) {
      sseWrite(previous, 'superseded', {});
      endStream(previous);
    }
    req.on('close', () => endStream(stream));
    const ping = setInterval(() => stream.open && stream.res.write(': ping\n\n'), 15000);
    ping.unref();
    res.on('close', () => clearInterval(ping));
    notify();
  };

  const acceptBatch = (req, res) => {
    const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'application/json') return refuse(res, 415);
    if (Number(req.headers['content-length'] ?? 0) > MAX_BATCH_BYTES) return refuse(res, 413);
    const sid = String(req.headers['x-veilmark-stream'] ?? '');
    const number = req.headers['x-veilmark-batch'];
    if (number !== undefined && !/^[0-9A-Za-z-]{1,32}$/.test(String(number))) return refuse(res, 400);
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size <= MAX_BATCH_BYTES) chunks.push(chunk);
    });
    req.on('end', () => {
      const how = streamState(sid);
      if (how === 'unknown') return refuse(res, 409);
      if (size > MAX_BATCH_BYTES) return refuse(res, 413);
      let items;
      try {
        items = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        return refuse(res, 400);
      }
      const valid = (item) =>
        item &&
        typeof item === 'object' &&
        Number.isSafeInteger(item.id) &&
        (typeof item.cmd === 'string') !== (typeof item.window === 'string');
      if (!Array.isArray(items) || !items.every(valid)) return refuse(res, 400);
      if (number !== undefined) {
        const key = `${sid}\n${number}`;
        if (state.takenBatches.has(key)) {
          state.repeatedBatches += 1;
          commonHeaders(res);
          res.writeHead(202, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ accepted: items.length }));
          return;
        }
        state.takenBatches.add(key);
      }
      const stream = how === 'live' ? state.streams.get(sid) : null;
      const now = Date.now();
      const batch = ++state.batches;
      const calls = items.map((item) => ({
        batch,
        id: item.id,
        kind: item.window !== undefined ? 'window' : 'cmd',
        name: item.window ?? item.cmd,
        args: item.args ?? {},
        stream: sid,
        streamState: how,
        batchSize: items.length,
        bodyBytes: size,
        at: now,
      }));
      state.calls.push(...calls);
      for (const call of calls) state.log.push({ type: 'call', name: call.name, id: call.id });
      const lose = state.loseAnswers.findIndex((filter) => calls.some((call) => matches(call, filter)));
      if (lose >= 0) {
        // Taken and run, but the connection ends before the answer.
        state.loseAnswers.splice(lose, 1);
        req.socket.destroy();
        notify();
        for (const call of calls) void run(call, stream);
        return;
      }
      commonHeaders(res);
      res.writeHead(202, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ accepted: calls.length }));
      notify();
      for (const call of calls) void run(call, stream);
    });
  };

  const server = http.createServer((req, res) => {
    const port = server.address().port;
    if (req.headers.host !== `127.0.0.1:${port}`) return refuse(res, 421);
    if (req.headers['transfer-encoding']) return refuse(res, 400);
    if (req.method === 'OPTIONS') return refuse(res, 403);
    const target = req.url.split('?')[0];
    if (target.startsWith('/api/')) {
      if (req.headers['x-veilmark-bridge'] !== '1') return refuse(res, 403);
      if (target === '/api/events' && req.method === 'GET') return openEvents(req, res);
      if (target === '/api/call' && req.method === 'POST') return acceptBatch(req, res);
      return refuse(res, target === '/api/events' || target === '/api/call' ? 405 : 404);
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') return refuse(res, 405);
    return serveFile(req, res);
  });
  server.on('connection', (socket) => {
    state.sockets.add(socket);
    socket.on('close', () => state.sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;

  const matches = (call, filter) => {
    if (typeof filter === 'string') return call.name === filter;
    if (typeof filter === 'function') return filter(call);
    return true;
  };

  const fake = {
    origin,
    url: `${origin}/`,
    port: server.address().port,
    state,

    /** Replaces answers (name → value or function; "window:<op>" for window ops). */
    answer(map) {
      Object.assign(state.answers, map);
    },
    /** Every command and window operation so far, in arrival order. */
    get calls() {
      return state.calls;
    },
    /** Calls of one command or window operation, or matching a filter. */
    callsOf(filter) {
      return state.calls.filter((call) => matches(call, filter));
    },
    commands() {
      return state.calls.filter((c) => c.kind === 'cmd').map((c) => c.name);
    },
    windowOps() {
      return state.calls.filter((c) => c.kind === 'window');
    },
    /** Forgets the calls recorded so far. */
    clearCalls() {
      state.calls.length = 0;
      state.log.length = 0;
    },
    /** Position in the log of the n-th call (or reply) of a name; -1 when none. */
    logIndex(type, name, n = 1) {
      let seen = 0;
      return state.log.findIndex((entry) => entry.type === type && entry.name === name && ++seen === n);
    },
    get maximized() {
      return state.maximized;
    },
    set maximized(value) {
      state.maximized = value;
    },
    get streamCount() {
      return state.streams.size;
    },
    get liveStream() {
      return state.current?.sid ?? null;
    },

    /**
     * Holds the next call of `name`: `arrived` resolves with the call once it
     * came; `release(value)` answers it (with the scripted answer when no
     * value is given), `fail(text)` answers it with an error.
     */
    hold(name) {
      let arrive;
      const arrived = new Promise((resolve) => (arrive = resolve));
      let settle;
      const outcome = new Promise((resolve) => (settle = resolve));
      const hold = { arrive, outcome };
      if (!state.holds.has(name)) state.holds.set(name, []);
      state.holds.get(name).push(hold);
      return {
        arrived,
        release: (...value) => settle(value.length ? { hasValue: true, value: value[0] } : {}),
        fail: (text) => settle({ error: text }),
      };
    },

    /**
     * The next batch holding a matching call is taken and its calls run, but
     * its connection ends before the 202 (as when the answer is lost).
     */
    loseAnswerOf(filter) {
      state.loseAnswers.push(filter);
    },
    /** Batches sent again under a number already taken, and not run again. */
    get repeatedBatches() {
      return state.repeatedBatches;
    },

    /** Sends a program event to the newest stream; false when none is open. */
    emit(event, payload = null) {
      return sseWrite(state.current, 'emit', { event, payload });
    },

    /** Ends the newest stream as a closing program would. */
    dropStream() {
      if (state.current) endStream(state.current);
    },

    /** From now on new event streams are refused (true) or opened again (false). */
    refuseStreams(on = true) {
      state.refuseStreams = on;
    },
    /** Requests for an event stream so far, refused ones included. */
    get streamRequests() {
      return state.streamRequests;
    },

    /** Waits until check() gives a truthy value (re-checked on every call, reply and stream change). */
    waitFor(what, check, timeoutMs = 10000) {
      return new Promise((resolve, reject) => {
        const attempt = () => {
          let value;
          try {
            value = check();
          } catch (error) {
            finish();
            reject(error);
            return;
          }
          if (value) {
            finish();
            resolve(value);
          }
        };
        const timer = setTimeout(() => {
          finish();
          reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}; calls: ${fake.commands().join(', ')}`));
        }, timeoutMs);
        const finish = () => {
          clearTimeout(timer);
          state.waiters.delete(attempt);
        };
        state.waiters.add(attempt);
        attempt();
      });
    },

    /** Waits for the n-th call (1-based) of a command or window operation. */
    waitForCall(filter, n = 1, timeoutMs = 10000) {
      return fake.waitFor(`call ${n} of ${typeof filter === 'string' ? filter : 'a filter'}`, () => fake.callsOf(filter)[n - 1], timeoutMs);
    },

    /** Waits for the reply to the n-th call of a command. */
    waitForReply(filter, n = 1, timeoutMs = 10000) {
      return fake.waitFor(`reply to call ${n} of ${typeof filter === 'string' ? filter : 'a filter'}`, () => {
        const call = fake.callsOf(filter)[n - 1];
        return call?.reply ? call : null;
      }, timeoutMs);
    },

    async close() {
      for (const stream of state.streams.values()) endStream(stream);
      for (const holds of state.holds.values()) for (const hold of holds) hold.arrive?.(null);
      for (const socket of state.sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
  return fake;
}

// As a program: a preview of the built page with the bridge's default answers.
if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const arg = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : fallback;
  };
  const dist = path.resolve(arg('--dist', new URL('../../dist', import.meta.url).pathname));
  const fake = await startFakeServer({ dist, port: Number(arg('--port', '0')) });
  console.log(`fake settings server: ${fake.url} (dist ${dist})`);
  process.on('SIGINT', () => void fake.close().then(() => process.exit(0)));
}
