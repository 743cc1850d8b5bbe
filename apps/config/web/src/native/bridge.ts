// The page's link to veilmark-config.exe: commands and window operations go
// out as batches on POST /api/call; their answers and the program's events
// come back on one event stream (GET /api/events). One POST is in flight at a
// time, and calls made meanwhile form the next batch, so the program receives
// them in the order they were made.

import { SseParser, type SseEvent } from './sse';

export const TEXT_DISCONNECTED = '与设置程序的连接已断开';
export const TEXT_SUPERSEDED = '页面已在另一个窗口打开';
export const bridgeFailedText = (status: number): string => `桥接请求失败（HTTP ${status}）`;

export type WindowOp =
  | 'minimize'
  | 'maximize'
  | 'unmaximize'
  | 'toggle_maximize'
  | 'is_maximized'
  | 'close'
  | 'destroy'
  | 'start_dragging'
  | 'start_resize_dragging'
  | 'set_theme'
  | 'focus_changed';

type CallItem =
  | { id: number; cmd: string; args: unknown }
  | { id: number; window: WindowOp; args: unknown };

interface Pending {
  item: CallItem;
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

export type EventHandler = (payload: unknown) => void;

export interface BridgeOptions {
  /** Base of the program's routes; empty for the page's own origin. */
  base?: string;
  fetch?: typeof fetch;
  reconnectDelayMs?: number;
}

type State = 'idle' | 'connecting' | 'ready' | 'superseded' | 'stopped';

export class Bridge {
  private readonly base: string;
  private readonly fetchFn: typeof fetch;
  private readonly reconnectDelayMs: number;
  private state: State = 'idle';
  private streamId = '';
  private nextId = 1;
  private queue: Pending[] = [];
  private readonly awaiting = new Map<number, Pending>();
  private posting = false;
  private abort: AbortController | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readyWaiters: Array<() => void> = [];

  constructor(options: BridgeOptions = {}) {
    this.base = options.base ?? '';
    this.fetchFn = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.reconnectDelayMs = options.reconnectDelayMs ?? 500;
  }

  /** Opens the event stream; calls made before it is ready wait for it. */
  start(): void {
    if (this.state !== 'idle') return;
    this.connect();
  }

  /** Closes the stream for good and rejects every unanswered call. */
  stop(): void {
    this.state = 'stopped';
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.abort?.abort();
    this.failAll(TEXT_DISCONNECTED);
  }

  get connected(): boolean {
    return this.state === 'ready';
  }

  /** Resolves once the stream has said hello (at once if it has). */
  ready(): Promise<void> {
    if (this.state === 'ready') return Promise.resolve();
    return new Promise((resolve) => this.readyWaiters.push(resolve));
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.enqueue({ id: this.nextId++, cmd, args }) as Promise<T>;
  }

  window<T = unknown>(op: WindowOp, args: Record<string, unknown> = {}): Promise<T> {
    return this.enqueue({ id: this.nextId++, window: op, args }) as Promise<T>;
  }

  /**
   * Sends commands in one keepalive request that outlives the page (for
   * pagehide); their answers are never awaited. The program accepts such a
   * batch for a stream that ended moments ago. False, and nothing sent, when
   * no stream was ever opened or the body exceeds maxBytes.
   */
  sendKeepalive(calls: ReadonlyArray<{ cmd: string; args: Record<string, unknown> }>, maxBytes: number): boolean {
    if (this.streamId === '' || calls.length === 0) return false;
    const first = this.nextId;
    const body = JSON.stringify(calls.map((call, i) => ({ id: first + i, cmd: call.cmd, args: call.args })));
    if (new TextEncoder().encode(body).length > maxBytes) return false;
    this.nextId += calls.length;
    try {
      void this.fetchFn(`${this.base}/api/call`, {
        method: 'POST',
        keepalive: true,
        credentials: 'same-origin',
        headers: {
          'Content-Type': 'application/json',
          'X-Veilmark-Bridge': '1',
          'X-Veilmark-Stream': this.streamId,
        },
        body,
      }).catch(() => undefined);
    } catch {
      return false;
    }
    return true;
  }

  /** Listens for a program event ("open-restore", "key-capture", …). */
  on(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return () => set.delete(handler);
  }

  private enqueue(item: CallItem): Promise<unknown> {
    if (this.state === 'superseded') return Promise.reject(new Error(TEXT_SUPERSEDED));
    if (this.state === 'stopped') return Promise.reject(new Error(TEXT_DISCONNECTED));
    return new Promise((resolve, reject) => {
      this.queue.push({ item, resolve, reject });
      this.pump();
    });
  }

  private pump(): void {
    if (this.posting || this.state !== 'ready' || this.queue.length === 0) return;
    const batch = this.queue;
    this.queue = [];
    for (const call of batch) this.awaiting.set(call.item.id, call);
    this.posting = true;
    void this.post(batch, this.streamId).finally(() => {
      this.posting = false;
      this.pump();
    });
  }

  private async post(batch: Pending[], sid: string): Promise<void> {
    let status: number;
    try {
      const response = await this.fetchFn(`${this.base}/api/call`, {
        method: 'POST',
        credentials: 'same-origin',
        headers: {
          'Content-Type': 'application/json',
          'X-Veilmark-Bridge': '1',
          'X-Veilmark-Stream': sid,
        },
        body: JSON.stringify(batch.map((call) => call.item)),
      });
      status = response.status;
      // The body ({"accepted":n}) carries nothing the page needs.
      await response.body?.cancel().catch(() => undefined);
    } catch {
      this.reject(batch, TEXT_DISCONNECTED);
      return;
    }
    if (status !== 202) this.reject(batch, bridgeFailedText(status));
  }

  private reject(batch: Pending[], text: string): void {
    for (const call of batch) {
      if (this.awaiting.get(call.item.id) === call) {
        this.awaiting.delete(call.item.id);
        call.reject(new Error(text));
      }
    }
  }

  private failAll(text: string): void {
    const calls = [...this.awaiting.values(), ...this.queue];
    this.awaiting.clear();
    this.queue = [];
    for (const call of calls) call.reject(new Error(text));
  }

  private connect(): void {
    this.state = 'connecting';
    const abort = new AbortController();
    this.abort = abort;
    void this.readStream(abort).then((superseded) => {
      if (this.abort !== abort || this.state === 'stopped') return;
      this.abort = null;
      if (superseded) {
        this.state = 'superseded';
        this.failAll(TEXT_SUPERSEDED);
        return;
      }
      this.state = 'connecting';
      this.failAll(TEXT_DISCONNECTED);
      this.reconnectTimer = setTimeout(() => {
        this.reconnectTimer = null;
        if (this.state === 'connecting') this.connect();
      }, this.reconnectDelayMs);
    });
  }

  /** Reads one stream to its end; true when the program superseded it. */
  private async readStream(abort: AbortController): Promise<boolean> {
    let superseded = false;
    const parser = new SseParser((event) => {
      if (!superseded && this.abort === abort) superseded = this.dispatch(event);
    });
    try {
      const response = await this.fetchFn(`${this.base}/api/events`, {
        credentials: 'same-origin',
        headers: { Accept: 'text/event-stream', 'X-Veilmark-Bridge': '1' },
        signal: abort.signal,
        cache: 'no-store',
      });
      if (response.status !== 200 || !response.body) return false;
      const reader = response.body.getReader();
      while (!superseded) {
        const { done, value } = await reader.read();
        if (done) break;
        parser.push(value);
      }
      if (superseded) await reader.cancel().catch(() => undefined);
      parser.end();
    } catch {
      // A network error ends the stream like a close does.
    }
    return superseded;
  }

  /** Handles one stream message; true when the stream was superseded. */
  private dispatch(event: SseEvent): boolean {
    let message: unknown;
    try {
      message = JSON.parse(event.data);
    } catch {
      return false;
    }
    switch (event.event) {
      case 'hello': {
        const sid = (message as { stream?: unknown }).stream;
        this.streamId = String(sid ?? '');
        this.state = 'ready';
        const waiters = this.readyWaiters;
        this.readyWaiters = [];
        for (const resolve of waiters) resolve();
        this.pump();
        return false;
      }
      case 'reply': {
        const reply = message as { id?: unknown; ok?: unknown; err?: unknown };
        const call = typeof reply.id === 'number' ? this.awaiting.get(reply.id) : undefined;
        if (!call) return false;
        this.awaiting.delete(reply.id as number);
        if ('err' in reply) call.reject(new Error(String(reply.err)));
        else call.resolve(reply.ok);
        return false;
      }
      case 'emit': {
        const emit = message as { event?: unknown; payload?: unknown };
        const set = typeof emit.event === 'string' ? this.handlers.get(emit.event) : undefined;
        if (set) for (const handler of [...set]) handler(emit.payload);
        return false;
      }
      case 'superseded':
        return true;
      default:
        return false;
    }
  }
}
