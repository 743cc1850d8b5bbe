import { afterEach, describe, expect, it, vi } from 'vitest';
import { Bridge, TEXT_DISCONNECTED, TEXT_SUPERSEDED } from '../../src/native/bridge';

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

  fetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    const headers = init.headers as Record<string, string>;
    if (url.endsWith('/api/events')) {
      this.streamHeaders.push(headers);
      const body = new ReadableStream<Uint8Array>({ start: (c) => void this.streams.push(c) });
      init.signal?.addEventListener('abort', () => {
        try {
          body.cancel();
        } catch {
          /* already locked by the reader: the reader's cancel ends it */
        }
      });
      return new Response(body, { status: 200 });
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

function outcome(promise: Promise<unknown>): { value?: unknown; error?: string; done: boolean } {
  const state: { value?: unknown; error?: string; done: boolean } = { done: false };
  promise.then(
    (value) => Object.assign(state, { value, done: true }),
    (error: Error) => Object.assign(state, { error: error.message, done: true }),
  );
  return state;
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
    const server = new FakeServer();
    const bridge = new Bridge({ fetch: server.fetch });
    bridge.start();
    await until(() => server.streams.length === 1);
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

  it('rejects unanswered calls when the stream drops, then reconnects', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const server = new FakeServer();
    const bridge = new Bridge({ fetch: server.fetch, reconnectDelayMs: 500 });
    bridge.start();
    await until(() => server.streams.length === 1);
    server.send('hello', { stream: 's1' });
    const sent = outcome(bridge.invoke('sent'));
    await until(() => server.posts.length === 1);
    const queued = outcome(bridge.invoke('queued'));
    server.streams[0].close();
    await until(() => sent.done && queued.done);
    expect(sent.error).toBe(TEXT_DISCONNECTED);
    expect(queued.error).toBe(TEXT_DISCONNECTED);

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
    const server = new FakeServer();
    const bridge = new Bridge({ fetch: server.fetch });
    bridge.start();
    await until(() => server.streams.length === 1);
    server.send('hello', { stream: 's1' });
    const pending = outcome(bridge.invoke('save_config'));
    await until(() => server.posts.length === 1);
    server.posts[0].answer(202);
    server.send('superseded', {});
    server.send('reply', { id: 1, ok: 'too late' });
    await until(() => pending.done);
    expect(pending.error).toBe(TEXT_SUPERSEDED);
    const after = outcome(bridge.invoke('app_info'));
    await until(() => after.done);
    expect(after.error).toBe(TEXT_SUPERSEDED);
    vi.advanceTimersByTime(5000);
    await settle();
    expect(server.streams).toHaveLength(1);
    expect(server.posts).toHaveLength(1);
  });

  it('hands program events to their listeners', async () => {
    const server = new FakeServer();
    const bridge = new Bridge({ fetch: server.fetch });
    bridge.start();
    await until(() => server.streams.length === 1);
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
