import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  Bridge,
  BridgeError,
  TEXT_DISCONNECTED,
  TEXT_SUPERSEDED,
  type BridgeOptions,
  type BridgeState,
} from '../../src/native/bridge';

const encoder = new TextEncoder();

interface Post {
  headers: Record<string, string>;
  keepalive: boolean;
  items: Array<{ id: number; cmd?: string; window?: string; args: unknown }>;
  answer: (status: number) => void;
}

// A stand-in for the program's two routes: every GET /api/events opens a
// stream the test writes to; every POST /api/call waits for the test's answer.
class FakeServer {
  streams: ReadableStreamDefaultController<Uint8Array>[] = [];
  streamHeaders: Record<string, string>[] = [];
  posts: Post[] = [];
  inFlight = 0;
  maxInFlight = 0;
  /** While set, every stream request fails as an unreachable program would. */
  refuseStreams = false;
  streamAttempts: number[] = [];
  /** POSTs still to fail as a refused or reset connection does, before any reply. */
  refusals = 0;
  postAttempts: string[] = [];
  /** The batch number each POST attempt carried. */
  batchNumbers: string[] = [];

  fetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    const headers = init.headers as Record<string, string>;
    if (url.endsWith('/api/events')) {
      this.streamAttempts.push(Date.now());
      if (this.refuseStreams) throw new TypeError('Failed to fetch');
      this.streamHeaders.push(headers);
      let controller!: ReadableStreamDefaultController<Uint8Array>;
      const body = new ReadableStream<Uint8Array>({
        start: (c) => {
          controller = c;
          this.streams.push(c);
        },
      });
      // An aborted fetch fails the read under way, as a browser's does.
      init.signal?.addEventListener('abort', () => {
        try {
          controller.error(new DOMException('aborted', 'AbortError'));
        } catch {
          /* already ended */
        }
      });
      return new Response(body, { status: 200 });
    }
    this.postAttempts.push(String(init.body));
    this.batchNumbers.push(headers['X-Veilmark-Batch']);
    if (this.refusals > 0) {
      this.refusals--;
      throw new TypeError('Failed to fetch');
    }
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    return new Promise((resolve) => {
      this.posts.push({
        headers,
        keepalive: init.keepalive === true,
        items: JSON.parse(String(init.body)),
        answer: (status) => {
          this.inFlight--;
          resolve(new Response(JSON.stringify({ accepted: 1 }), { status }));
        },
      });
    });
  };

  send(event: string, data: unknown, stream = this.streams.length - 1): void {
    this.streams[stream].enqueue(encoder.encode(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`));
  }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function until(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !condition(); i++) await settle();
  expect(condition()).toBe(true);
}

function outcome(promise: Promise<unknown>): { value?: unknown; error?: string; failure?: string; done: boolean } {
  const state: { value?: unknown; error?: string; failure?: string; done: boolean } = { done: false };
  promise.then(
    (value) => Object.assign(state, { value, done: true }),
    (error: Error) =>
      Object.assign(state, {
        error: error.message,
        failure: error instanceof BridgeError ? error.failure : undefined,
        done: true,
      }),
  );
  return state;
}

/** A bridge on a fresh fake server, started, once its first stream is open. */
async function started(options: Omit<BridgeOptions, 'fetch'> = {}): Promise<{ server: FakeServer; bridge: Bridge }> {
  const server = new FakeServer();
  const bridge = new Bridge({ fetch: server.fetch, ...options });
  bridge.start();
  await until(() => server.streams.length === 1);
  return { server, bridge };
}

describe('Bridge', () => {
  afterEach(() => vi.useRealTimers());

  it('keeps one POST in flight and sends calls in the order they were made', async () => {
    const server = new FakeServer();
    const bridge = new Bridge({ fetch: server.fetch });
    bridge.start();
    const a = outcome(bridge.invoke('app_info'));
    const b = outcome(bridge.window('minimize'));
    await until(() => server.streams.length === 1);
    expect(server.streamHeaders[0]['X-Veilmark-Bridge']).toBe('1');
    expect(server.posts).toHaveLength(0); // nothing before hello
    server.send('hello', { stream: 'abc' });
    await until(() => server.posts.length === 1);

    const c = outcome(bridge.invoke('save_config', { n: 1 }));
    const d = outcome(bridge.invoke('save_config', { n: 2 }));
    await settle();
    expect(server.posts).toHaveLength(1); // c and d wait for the first POST

    const first = server.posts[0];
    expect(first.headers['X-Veilmark-Stream']).toBe('abc');
    expect(first.headers['Content-Type']).toBe('application/json');
    expect(first.headers['X-Veilmark-Bridge']).toBe('1');
    expect(first.items).toEqual([
      { id: 1, cmd: 'app_info', args: {} },
      { id: 2, window: 'minimize', args: {} },
    ]);
    first.answer(202);
    await until(() => server.posts.length === 2);
    expect(server.posts[1].items).toEqual([
      { id: 3, cmd: 'save_config', args: { n: 1 } },
      { id: 4, cmd: 'save_config', args: { n: 2 } },
    ]);
    server.posts[1].answer(202);

    // Answers come in completion order and each goes to its own call.
    server.send('reply', { id: 4, ok: 'four' });
    server.send('reply', { id: 1, ok: { name: 'Veilmark' } });
    server.send('reply', { id: 3, err: '保存失败' });
    server.send('reply', { id: 2, ok: null });
    server.send('reply', { id: 2, ok: 'again' }); // a second answer is ignored
    await until(() => a.done && b.done && c.done && d.done);
    expect(a).toMatchObject({ value: { name: 'Veilmark' } });
    expect(b).toMatchObject({ value: null });
    expect(c).toMatchObject({ error: '保存失败' });
    expect(d).toMatchObject({ value: 'four' });
    expect(server.maxInFlight).toBe(1);
  });

  it('rejects a refused batch with its status and goes on with the next', async () => {
    const { server, bridge } = await started();
    server.send('hello', { stream: 7 });
    const a = outcome(bridge.invoke('x'));
    const b = outcome(bridge.invoke('y'));
    await until(() => server.posts.length === 1);
    expect(server.posts[0].headers['X-Veilmark-Stream']).toBe('7');
    const c = outcome(bridge.invoke('z'));
    server.posts[0].answer(409);
    await until(() => a.done && b.done);
    expect(a.error).toBe('桥接请求失败（HTTP 409）');
    expect(b.error).toBe('桥接请求失败（HTTP 409）');
    await until(() => server.posts.length === 2);
    server.posts[1].answer(202);
    server.send('reply', { id: 3, ok: true });
    await until(() => c.done);
    expect(c.value).toBe(true);
  });

  it('sends a batch again after a pause when its connection failed before any reply, at most twice', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { server, bridge } = await started();
    server.send('hello', { stream: 's1' });

    server.refusals = 2;
    const saved = outcome(bridge.invoke('save_config', { config: 1 }));
    await until(() => server.postAttempts.length === 1);
    vi.advanceTimersByTime(399);
    await settle();
    expect(server.postAttempts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await until(() => server.postAttempts.length === 2);
    vi.advanceTimersByTime(1999);
    await settle();
    expect(server.postAttempts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    await until(() => server.posts.length === 1);
    expect(new Set(server.postAttempts).size).toBe(1); // the same batch each time
    // under one number, which the program uses to run a batch it took once only once
    expect(server.batchNumbers).toHaveLength(3);
    expect(new Set(server.batchNumbers).size).toBe(1);
    expect(server.batchNumbers[0]).toMatch(/^[0-9A-Za-z-]{1,32}$/);
    server.posts[0].answer(202);
    server.send('reply', { id: 1, ok: null });
    await until(() => saved.done);
    expect(saved.error).toBeUndefined();

    // A third failure gives the batch up.
    server.refusals = 3;
    const lost = outcome(bridge.invoke('app_info'));
    await until(() => server.postAttempts.length === 4);
    vi.advanceTimersByTime(400);
    await until(() => server.postAttempts.length === 5);
    vi.advanceTimersByTime(2000);
    await until(() => lost.done);
    expect(lost.error).toBe(TEXT_DISCONNECTED);
    expect(server.postAttempts).toHaveLength(6);
    // a new batch, a new number, the same on each of its attempts
    expect(new Set(server.batchNumbers.slice(3)).size).toBe(1);
    expect(server.batchNumbers[3]).not.toBe(server.batchNumbers[0]);

    // Calls given up meanwhile (the stream dropped) are not sent again.
    server.refusals = 1;
    const dropped = outcome(bridge.invoke('save_config', { config: 2 }));
    await until(() => server.postAttempts.length === 7);
    server.streams[0].close();
    await until(() => dropped.done);
    expect(dropped.error).toBe(TEXT_DISCONNECTED);
    vi.advanceTimersByTime(5000);
    await settle();
    expect(server.postAttempts).toHaveLength(7);
  });

  it('rejects unanswered calls when the stream drops, then reconnects', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { server, bridge } = await started({ reconnectDelayMs: 500 });
    server.send('hello', { stream: 's1' });
    const sent = outcome(bridge.invoke('sent'));
    await until(() => server.posts.length === 1);
    const queued = outcome(bridge.invoke('queued'));
    server.streams[0].close();
    await until(() => sent.done && queued.done);
    expect(sent.error).toBe(TEXT_DISCONNECTED);
    expect(queued.error).toBe(TEXT_DISCONNECTED);
    expect([sent.failure, queued.failure]).toEqual(['disconnected', 'disconnected']);
    expect(bridge.state).toBe('reconnecting');

    const later = outcome(bridge.invoke('later'));
    server.posts[0].answer(202); // the old POST ends after the drop
    vi.advanceTimersByTime(499);
    await settle();
    expect(server.streams).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await until(() => server.streams.length === 2);
    server.send('hello', { stream: 's2' });
    await until(() => server.posts.length === 2);
    expect(server.posts[1].headers['X-Veilmark-Stream']).toBe('s2');
    expect(server.posts[1].items.map((item) => item.cmd)).toEqual(['later']);
    server.posts[1].answer(202);
    server.send('reply', { id: 3, ok: 'back' });
    await until(() => later.done);
    expect(later.value).toBe('back');
  });

  it('stops for good when superseded', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { server, bridge } = await started();
    server.send('hello', { stream: 's1' });
    const pending = outcome(bridge.invoke('save_config'));
    await until(() => server.posts.length === 1);
    server.posts[0].answer(202);
    server.send('superseded', {});
    server.send('reply', { id: 1, ok: 'too late' });
    await until(() => pending.done);
    expect(pending.error).toBe(TEXT_SUPERSEDED);
    expect(pending.failure).toBe('superseded');
    expect(bridge.state).toBe('superseded');
    const after = outcome(bridge.invoke('app_info'));
    await until(() => after.done);
    expect(after.error).toBe(TEXT_SUPERSEDED);
    expect(after.failure).toBe('superseded');
    // A stale page never writes its copy over the newer page's.
    expect(bridge.sendKeepalive([{ cmd: 'save_config', args: {} }], 64 * 1024)).toBe(false);
    vi.advanceTimersByTime(60_000);
    await settle();
    expect(server.streams).toHaveLength(1);
    expect(server.posts).toHaveLength(1);
    expect(bridge.state).toBe('superseded');
  });

  it('reports its state, backs off while reconnecting and is gone for good 10 s after the loss', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const server = new FakeServer();
    const bridge = new Bridge({ fetch: server.fetch });
    const states: BridgeState[] = [];
    bridge.onState((state) => states.push(state));
    expect(bridge.state).toBe('connecting');
    bridge.start();
    await until(() => server.streams.length === 1);
    server.send('hello', { stream: 's1' });
    await until(() => bridge.state === 'ready');

    // A short loss: the stream comes back and the link is ready again.
    server.streams[0].close();
    await until(() => bridge.state === 'reconnecting');
    vi.advanceTimersByTime(500);
    await until(() => server.streams.length === 2);
    server.send('hello', { stream: 's2' });
    await until(() => bridge.state === 'ready');

    // A lasting one: the program does not answer any more.
    server.refuseStreams = true;
    const lost = Date.now();
    server.streamAttempts = [];
    server.streams[1].close();
    await until(() => bridge.state === 'reconnecting');
    const waiting = outcome(bridge.invoke('queued_while_reconnecting'));
    for (let t = 0; t < 9_900; t += 100) {
      vi.advanceTimersByTime(100);
      await settle();
    }
    expect(bridge.state).toBe('reconnecting');
    expect(waiting.done).toBe(false);
    // The first attempt at once, then 500, 1000, 2000 ms apart, never more.
    const gaps = server.streamAttempts.map((at, i, all) => at - (i === 0 ? lost : all[i - 1]!));
    expect(gaps.slice(0, 4)).toEqual([500, 1000, 2000, 2000]);
    expect(Math.max(...gaps)).toBe(2000);
    expect(server.streamAttempts.length).toBeLessThanOrEqual(7);

    vi.advanceTimersByTime(100);
    await until(() => bridge.state === 'gone');
    await until(() => waiting.done);
    expect(waiting).toMatchObject({ error: TEXT_DISCONNECTED, failure: 'gone' });
    const attempts = server.streamAttempts.length;
    vi.advanceTimersByTime(120_000);
    await settle();
    expect(server.streamAttempts).toHaveLength(attempts);
    const after = outcome(bridge.invoke('app_info'));
    await until(() => after.done);
    expect(after.failure).toBe('gone');
    expect(server.posts).toHaveLength(0);
    expect(bridge.sendKeepalive([{ cmd: 'analytics_flush', args: {} }], 64 * 1024)).toBe(false);
    await expect(bridge.ready()).rejects.toBeInstanceOf(BridgeError);
    expect(states).toEqual(['ready', 'reconnecting', 'ready', 'reconnecting', 'gone']);
  });

  it('is gone when its first stream never says hello', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { server, bridge } = await started();
    const call = outcome(bridge.invoke('app_info'));
    vi.advanceTimersByTime(9_999);
    await settle();
    expect(bridge.state).toBe('connecting');
    vi.advanceTimersByTime(1);
    await until(() => call.done);
    expect(bridge.state).toBe('gone');
    expect(call.failure).toBe('gone');
  });

  it('marks a refused batch as the link\'s failure and a program\'s error as the program\'s', async () => {
    const { server, bridge } = await started();
    server.send('hello', { stream: 's' });
    const refused = outcome(bridge.invoke('x'));
    await until(() => server.posts.length === 1);
    server.posts[0].answer(403);
    const failed = outcome(bridge.invoke('y'));
    await until(() => server.posts.length === 2);
    server.posts[1].answer(202);
    server.send('reply', { id: 2, err: '与设置程序的连接已断开' });
    await until(() => refused.done && failed.done);
    expect(refused.failure).toBe('refused');
    // The same words from the program are the program's own answer.
    expect(failed).toMatchObject({ error: TEXT_DISCONNECTED, failure: undefined });
  });

  it('keeps the stream and the other listeners when a listener throws', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { server, bridge } = await started();
    const seen: unknown[] = [];
    bridge.on('key-capture', () => {
      throw new Error('faulty handler');
    });
    bridge.on('key-capture', (payload) => seen.push(payload));
    server.send('hello', { stream: 's' });
    const save = outcome(bridge.invoke('save_config'));
    await until(() => server.posts.length === 1);
    server.posts[0].answer(202);
    server.send('emit', { event: 'key-capture', payload: 1 });
    server.send('reply', { id: 1, ok: null });
    server.send('emit', { event: 'key-capture', payload: 2 });
    await until(() => save.done && seen.length === 2);
    expect(save).toMatchObject({ value: null, done: true });
    expect(seen).toEqual([1, 2]);
    expect(bridge.state).toBe('ready');
    expect(server.streamAttempts).toHaveLength(1);
    expect(errors).toHaveBeenCalledTimes(2);
    errors.mockRestore();
  });

  it('hands program events to their listeners', async () => {
    const { server, bridge } = await started();
    const seen: unknown[] = [];
    const off = bridge.on('open-about', (payload) => seen.push(payload));
    server.send('hello', { stream: 's' });
    server.send('emit', { event: 'open-about', payload: { n: 1 } });
    server.send('emit', { event: 'open-restore', payload: {} });
    await until(() => seen.length === 1);
    off();
    server.send('emit', { event: 'open-about', payload: { n: 2 } });
    await bridge.ready();
    await settle();
    expect(seen).toEqual([{ n: 1 }]);
  });
  it('sends the last batch as one keepalive request with the bridge headers, only within the size limit', async () => {
    const server = new FakeServer();
    const bridge = new Bridge({ fetch: server.fetch });
    const calls = [
      { cmd: 'save_config', args: { config: { text: 'x'.repeat(100) } } },
      { cmd: 'analytics_flush', args: {} },
    ];
    expect(bridge.sendKeepalive(calls, 64 * 1024)).toBe(false); // no stream yet
    bridge.start();
    await until(() => server.streams.length === 1);
    server.send('hello', { stream: 'abc' });
    const first = outcome(bridge.invoke('app_info'));
    await until(() => server.posts.length === 1);
    server.posts[0].answer(202);

    const body = JSON.stringify(calls.map((c, i) => ({ id: 2 + i, ...c })));
    expect(bridge.sendKeepalive(calls, body.length - 1)).toBe(false);
    expect(server.posts).toHaveLength(1);
    expect(bridge.sendKeepalive(calls, body.length)).toBe(true);
    await until(() => server.posts.length === 2);
    const last = server.posts[1];
    expect(last.keepalive).toBe(true);
    expect(last.headers).toMatchObject({
      'Content-Type': 'application/json',
      'X-Veilmark-Bridge': '1',
      'X-Veilmark-Stream': 'abc',
    });
    expect(last.items).toEqual([
      { id: 2, cmd: 'save_config', args: calls[0].args },
      { id: 3, cmd: 'analytics_flush', args: {} },
    ]);
    expect(first.done).toBe(false);
  });
});
