// The page's link to veilmark-config.exe: commands and window operations go
// out as batches on POST /api/call; their answers and the program's events
// come back on one event stream (GET /api/events). One POST is in flight at a
// time, and calls made meanwhile form the next batch, so the program receives
// them in the order they were made.
//
// The link's own state, for the page to watch:
//   connecting    before the first hello
//   ready         the stream is open
//   reconnecting  the stream ended: unanswered calls failed, new ones wait;
//                 attempts back off from 500 ms to 2 s
//   gone          no stream came back within 10 s of losing it (or of the
//                 start): final
//   superseded    the program gave the page's place to a newer stream: final
// In the final states nothing reconnects and every call fails at once. A
// failure of the link itself rejects with a BridgeError, never with a
// program's error text alone, so the page can tell the two apart.

import { send_with_resend } from './resend';
import { SseParser, type SseEvent } from './sse';

export const TEXT_DISCONNECTED = '与设置程序的连接已断开';
export const TEXT_SUPERSEDED = '页面已在另一个窗口打开';
export const bridgeFailedText = (status: number): string => `桥接请求失败（HTTP ${status}）`;

export type BridgeState = 'connecting' | 'ready' | 'reconnecting' | 'gone' | 'superseded';

/** Why the link failed a call: the stream dropped, it was given to a newer page, it is gone, or the program refused the batch. */
export type BridgeFailure = 'disconnected' | 'superseded' | 'gone' | 'refused';

/** A call failed in the link, not in the program: nothing is known about what the call would have done. */
export class BridgeError extends Error {
  readonly failure: BridgeFailure;
  constructor(failure: BridgeFailure, message: string) {
    super(message);
    this.name = 'BridgeError';
    this.failure = failure;
  }
}

export function isBridgeError(error: unknown): error is BridgeError {
  return error instanceof BridgeError;
}

const failureText = (failure: Exclude<BridgeFailure, 'refused'>): string =>
  failure === 'superseded' ? TEXT_SUPERSEDED : TEXT_DISCONNECTED;

/** Final states: the page's link will not come back. */
export const isFinalState = (state: BridgeState): boolean => state === 'gone' || state === 'superseded';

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
export type StateListener = (state: BridgeState) => void;

export interface BridgeOptions {
  /** Base of the program's routes; empty for the page's own origin. */
  base?: string;
  fetch?: typeof fetch;
  /** First wait before reconnecting; each further attempt waits twice as long, up to maxReconnectDelayMs. */
  reconnectDelayMs?: number;
  maxReconnectDelayMs?: number;
  /** How long the stream may stay lost (or, at the start, not open) before the link is gone. */
  goneAfterMs?: number;
}

export const RECONNECT_DELAY_MS = 500;
export const MAX_RECONNECT_DELAY_MS = 2000;
export const GONE_AFTER_MS = 10_000;

export class Bridge {
  private readonly base: string;
  private readonly fetchFn: typeof fetch;
  private readonly reconnectDelayMs: number;
  private readonly maxReconnectDelayMs: number;
  private readonly goneAfterMs: number;
  private started = false;
  private linkState: BridgeState = 'connecting';
  private nextDelay: number;
  private goneTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly stateListeners = new Set<StateListener>();
  private streamId = '';
  private nextId = 1;
  private nextBatch = 1;
  private queue: Pending[] = [];
  private readonly awaiting = new Map<number, Pending>();
  private posting = false;
  private abort: AbortController | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readyWaiters: Array<{ resolve: () => void; reject: (error: Error) => void }> = [];

  constructor(options: BridgeOptions = {}) {
    this.base = options.base ?? '';
    this.fetchFn = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.reconnectDelayMs = options.reconnectDelayMs ?? RECONNECT_DELAY_MS;
    this.maxReconnectDelayMs = Math.max(this.reconnectDelayMs, options.maxReconnectDelayMs ?? MAX_RECONNECT_DELAY_MS);
    this.goneAfterMs = options.goneAfterMs ?? GONE_AFTER_MS;
    this.nextDelay = this.reconnectDelayMs;
  }

  /** Opens the event stream; calls made before it is ready wait for it. */
  start(): void {
    if (this.started || isFinalState(this.linkState)) return;
    this.started = true;
    this.armGoneTimer();
    this.connect();
  }

  /** Closes the stream for good and rejects every unanswered call. */
  stop(): void {
    this.finish('gone');
  }

  get state(): BridgeState {
    return this.linkState;
  }

  /** Calls the listener on every change of the link's state; returns its removal. */
  onState(listener: StateListener): () => void {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  /** Resolves once the stream has said hello (at once if it has); rejects when the link is gone or superseded. */
  ready(): Promise<void> {
    if (this.linkState === 'ready') return Promise.resolve();
    if (isFinalState(this.linkState)) {
      const failure = this.linkState as 'gone' | 'superseded';
      return Promise.reject(new BridgeError(failure, failureText(failure)));
    }
    return new Promise((resolve, reject) => this.readyWaiters.push({ resolve, reject }));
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
   * no stream was ever opened, the link is gone or superseded (a newer page
   * holds the settings now), or the body exceeds maxBytes.
   */
  sendKeepalive(calls: ReadonlyArray<{ cmd: string; args: Record<string, unknown> }>, maxBytes: number): boolean {
    if (this.streamId === '' || calls.length === 0 || isFinalState(this.linkState)) return false;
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
    if (this.linkState === 'superseded') return Promise.reject(new BridgeError('superseded', TEXT_SUPERSEDED));
    if (this.linkState === 'gone') return Promise.reject(new BridgeError('gone', TEXT_DISCONNECTED));
    return new Promise((resolve, reject) => {
      this.queue.push({ item, resolve, reject });
      this.pump();
    });
  }

  private pump(): void {
    if (this.posting || this.linkState !== 'ready' || this.queue.length === 0) return;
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
    // A batch sent again keeps its number: when the program took it the
    // first time (only the answer was lost), it does not run it twice.
    const number = String(this.nextBatch++);
    try {
      const body = JSON.stringify(batch.map((call) => call.item));
      const response = await send_with_resend(
        () =>
          this.fetchFn(`${this.base}/api/call`, {
            method: 'POST',
            credentials: 'same-origin',
            headers: {
              'Content-Type': 'application/json',
              'X-Veilmark-Bridge': '1',
              'X-Veilmark-Stream': sid,
              'X-Veilmark-Batch': number,
            },
            body,
          }),
        // Not once its calls were given up (the stream dropped, the bridge stopped).
        () => !isFinalState(this.linkState) && batch.some((call) => this.awaiting.get(call.item.id) === call),
      );
      status = response.status;
      // The body ({"accepted":n}) carries nothing the page needs.
      await response.body?.cancel().catch(() => undefined);
    } catch {
      this.reject(batch, new BridgeError('disconnected', TEXT_DISCONNECTED));
      return;
    }
    if (status !== 202) this.reject(batch, new BridgeError('refused', bridgeFailedText(status)));
  }

  private reject(batch: Pending[], error: BridgeError): void {
    for (const call of batch) {
      if (this.awaiting.get(call.item.id) === call) {
        this.awaiting.delete(call.item.id);
        call.reject(error);
      }
    }
  }

  private failAll(failure: Exclude<BridgeFailure, 'refused'>): void {
    const calls = [...this.awaiting.values(), ...this.queue];
    this.awaiting.clear();
    this.queue = [];
    for (const call of calls) call.reject(new BridgeError(failure, failureText(failure)));
  }

  private setState(state: BridgeState): void {
    if (this.linkState === state) return;
    this.linkState = state;
    for (const listener of [...this.stateListeners]) {
      try {
        listener(state);
      } catch (error) {
        console.error(error);
      }
    }
  }

  /** Enters a final state: no stream, no timer, every call failed. */
  private finish(state: 'gone' | 'superseded'): void {
    if (isFinalState(this.linkState)) return;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    if (this.goneTimer) clearTimeout(this.goneTimer);
    this.goneTimer = null;
    const abort = this.abort;
    this.abort = null;
    abort?.abort();
    this.setState(state);
    this.failAll(state);
    const waiters = this.readyWaiters;
    this.readyWaiters = [];
    for (const waiter of waiters) waiter.reject(new BridgeError(state, failureText(state)));
  }

  /** The link is gone unless a stream says hello within goneAfterMs. */
  private armGoneTimer(): void {
    if (this.goneTimer) return;
    this.goneTimer = setTimeout(() => {
      this.goneTimer = null;
      if (this.linkState !== 'ready') this.finish('gone');
    }, this.goneAfterMs);
  }

  private connect(): void {
    const abort = new AbortController();
    this.abort = abort;
    void this.readStream(abort).then((superseded) => {
      if (this.abort !== abort || isFinalState(this.linkState)) return;
      this.abort = null;
      if (superseded) {
        this.finish('superseded');
        return;
      }
      // The replies of an open stream are lost with it; calls made while
      // reconnecting wait for the next stream (or fail when the link is gone).
      if (this.linkState === 'ready') this.failAll('disconnected');
      this.setState('reconnecting');
      this.armGoneTimer();
      const delay = this.nextDelay;
      this.nextDelay = Math.min(this.nextDelay * 2, this.maxReconnectDelayMs);
      this.reconnectTimer = setTimeout(() => {
        this.reconnectTimer = null;
        if (this.linkState === 'reconnecting') this.connect();
      }, delay);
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
        if (this.goneTimer) clearTimeout(this.goneTimer);
        this.goneTimer = null;
        this.nextDelay = this.reconnectDelayMs;
        this.setState('ready');
        const waiters = this.readyWaiters;
        this.readyWaiters = [];
        for (const waiter of waiters) waiter.resolve();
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
        // One faulty handler must not end the stream (and with it every
        // pending call) nor keep the others from the event.
        if (set) {
          for (const handler of [...set]) {
            try {
              handler(emit.payload);
            } catch (error) {
              console.error(error);
            }
          }
        }
        return false;
      }
      case 'superseded':
        return true;
      default:
        return false;
    }
  }
}
