// A scripted stand-in for the settings program: every command the page
// sends is recorded with the fake clock's time; answers come from handlers
// (a thrown value rejects the call like the bridge does, as an Error).

import { vi } from 'vitest';
import { use_backend, window_ops, type Backend, type LinkState } from '../../../src/backend';
import { BridgeError } from '../../../src/native/bridge';
import { reset_close_flow } from '../../../src/store/close';
import { reset_monitor_pause } from '../../../src/store/monitor';
import { reset_saver } from '../../../src/store/saver';
import { initial_settings, settings_store, toast_state } from '../../../src/store/state';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class StubBackend {
  calls: Call[] = [];
  windowCalls: Array<{ op: string; args: Record<string, unknown> }> = [];
  handlers: Record<string, Handler> = {};
  private held = new Map<string, Array<() => void>>();
  private holding = new Set<string>();
  private linkState: LinkState = 'ready';
  private linkListeners = new Set<(state: LinkState) => void>();

  /** Requests to close the window (window_ops.close), the page's own included. */
  closeRequests = 0;

  /**
   * Past this many close requests the stub stops answering as a live
   * program, which ends any close flow that keeps asking to close again: a
   * test of such a flow fails on the count instead of hanging the run (its
   * promise chain never yields, so no time-out could fire).
   */
  static readonly CLOSE_REQUEST_LIMIT = 20;

  private live = true;

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = { ...handlers };
    const stub = this;
    const backend: Backend = {
      get live() {
        return stub.live;
      },
      invoke: (cmd, args) => this.invoke(cmd, args),
      on: () => () => undefined,
      window: async (op, args) => {
        this.windowCalls.push({ op, args });
        return undefined;
      },
      link: (listener) => {
        this.linkListeners.add(listener);
        listener(this.linkState);
        return () => this.linkListeners.delete(listener);
      },
    };
    use_backend(backend);
    // The first close-requested handler: it sees every request.
    void window_ops.onCloseRequested(() => {
      this.closeRequests += 1;
      if (this.closeRequests >= StubBackend.CLOSE_REQUEST_LIMIT) this.live = false;
    });
  }

  /** Moves the link to the program into a state, as the bridge would. */
  link(state: LinkState): void {
    this.linkState = state;
    for (const listener of [...this.linkListeners]) listener(state);
  }

  /** A failure of the link itself (what the bridge rejects with). */
  static linkFailure(failure: 'disconnected' | 'gone' | 'superseded' = 'disconnected'): BridgeError {
    return new BridgeError(failure, failure === 'superseded' ? '页面已在另一个窗口打开' : '与设置程序的连接已断开');
  }

  /** Replies to cmd wait until release(cmd). */
  hold(cmd: string): void {
    this.holding.add(cmd);
  }

  release(cmd: string): void {
    this.holding.delete(cmd);
    const waiting = this.held.get(cmd) ?? [];
    this.held.delete(cmd);
    for (const go of waiting) go();
  }

  sent(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  events(name?: string): Array<Record<string, unknown>> {
    return this.sent('analytics_track')
      .filter((c) => name === undefined || c.args.event === name)
      .map((c) => ({ event: c.args.event, ...(c.args.props as Record<string, unknown> | null) }));
  }

  private async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: Date.now() });
    if (this.holding.has(cmd)) {
      await new Promise<void>((resolve) => {
        const list = this.held.get(cmd) ?? [];
        list.push(resolve);
        this.held.set(cmd, list);
      });
    }
    const handler = this.handlers[cmd];
    if (this.linkState === 'gone' || this.linkState === 'superseded') throw StubBackend.linkFailure(this.linkState);
    if (!handler) return null;
    try {
      return await handler(args);
    } catch (error) {
      throw error instanceof Error ? error : new Error(String(error));
    }
  }
}

/** The store and its helpers as on a freshly loaded page. */
export function reset_page(): void {
  reset_saver();
  reset_monitor_pause();
  reset_close_flow();
  use_backend(null);
  Object.assign(settings_store, initial_settings());
  Object.assign(toast_state, { message: '', error: false, visible: false });
}

/** Lets promise chains and Vue's watchers run without moving the clock. */
export async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}
