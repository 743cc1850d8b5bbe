// The ways the page can be closed: its own button's flow, and what stands in
// for it when the browser closes the page (the prompt, the save on becoming
// hidden, the last keepalive batch).

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_config } from '../../../src/backend/preview';
import type { Bridge } from '../../../src/native/bridge';
import { install_close_flow, install_close_substitutes } from '../../../src/store/close';
import { KEEPALIVE_LIMIT, schedule_save } from '../../../src/store/saver';
import { settings_store, type Config } from '../../../src/store/state';
import { window_ops } from '../../../src/backend';
import { reset_page, settle, StubBackend } from './stub_backend';

type Call = { cmd: string; args: Record<string, unknown> };

let backend: StubBackend;
let sent: Array<{ calls: Call[]; limit: number }>;
let fits: (calls: Call[]) => boolean;
let win: EventTarget & { document: EventTarget & { visibilityState: string } };
let remove: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  reset_page();
  backend = new StubBackend({ save_config: () => null, analytics_flush: () => null });
  settings_store.config = default_config() as Config;
  sent = [];
  fits = () => true;
  const bridge = {
    sendKeepalive(calls: Call[], limit: number) {
      if (!fits(calls)) return false;
      sent.push({ calls: JSON.parse(JSON.stringify(calls)), limit });
      return true;
    },
  } as unknown as Bridge;
  win = Object.assign(new EventTarget(), { document: Object.assign(new EventTarget(), { visibilityState: 'visible' }) });
  remove = install_close_substitutes(bridge, win as unknown as Window);
});

afterEach(() => {
  remove();
  reset_page();
  vi.useRealTimers();
});

const cfg = (): Config => settings_store.config as Config;

function prompts(): boolean {
  const event = new Event('beforeunload', { cancelable: true });
  // Node's Event has no settable returnValue; the browser's BeforeUnloadEvent does.
  Object.defineProperty(event, 'returnValue', { value: undefined, writable: true });
  win.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('beforeunload', () => {
  it('prompts only while a save is pending, under way or failed, and never once the page closes itself', async () => {
    expect(prompts()).toBe(false);
    schedule_save();
    expect(prompts()).toBe(true);
    backend.hold('save_config');
    await vi.advanceTimersByTimeAsync(600);
    expect(prompts()).toBe(true); // under way
    backend.release('save_config');
    await settle();
    expect(prompts()).toBe(false);

    backend.handlers.save_config = () => {
      throw new Error('磁盘已满');
    };
    schedule_save();
    await vi.advanceTimersByTimeAsync(600);
    expect(prompts()).toBe(true); // the last save failed

    backend.handlers.save_config = () => null;
    await install_close_flow();
    schedule_save();
    await window_ops.close();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.windowCalls.map((c) => c.op)).toEqual(['close']);
    schedule_save();
    expect(prompts()).toBe(false);
  });
});

describe('becoming hidden', () => {
  it('starts a pending save at once, and nothing when none is pending', async () => {
    win.document.visibilityState = 'hidden';
    win.document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(backend.sent('save_config')).toHaveLength(0);

    win.document.visibilityState = 'visible';
    cfg().setting.auto_hide_enabled = true;
    schedule_save();
    await vi.advanceTimersByTimeAsync(100);
    win.document.visibilityState = 'hidden';
    win.document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(backend.sent('save_config')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.sent('save_config')).toHaveLength(1);
  });
});

describe('pagehide', () => {
  it('sends the clamped configuration without a breadth check, then the analytics flush, in one keepalive batch', () => {
    cfg().setting.auto_hide_time = 500;
    cfg().window_rules = [{ regex: '.*' }];
    schedule_save();
    win.dispatchEvent(new Event('pagehide'));
    expect(sent).toHaveLength(1);
    expect(sent[0].limit).toBe(64 * 1024);
    expect(KEEPALIVE_LIMIT).toBe(65536);
    expect(sent[0].calls.map((c) => c.cmd)).toEqual(['save_config', 'analytics_flush']);
    expect((sent[0].calls[0].args.config as Config).setting.auto_hide_time).toBe(120);
    expect(cfg().setting.auto_hide_time).toBe(500);
    expect(backend.calls).toEqual([]); // no regex_breadth, nothing through the ordinary bridge
  });

  it('sends only the analytics flush when nothing is pending', () => {
    win.dispatchEvent(new Event('pagehide'));
    expect(sent.map((b) => b.calls.map((c) => c.cmd))).toEqual([['analytics_flush']]);
  });

  it('leaves a save too large for a keepalive request to the save sent on becoming hidden', () => {
    fits = (calls) => !calls.some((c) => c.cmd === 'save_config');
    schedule_save();
    win.dispatchEvent(new Event('pagehide'));
    expect(sent.map((b) => b.calls.map((c) => c.cmd))).toEqual([['analytics_flush']]);
  });
});

describe('the close button\'s flow', () => {
  it('flushes analytics, then saves; a failed save keeps the window with its report, the next close closes it', async () => {
    await install_close_flow();
    backend.handlers.save_config = () => {
      throw new Error('磁盘已满');
    };
    cfg().setting.auto_hide_enabled = true;
    schedule_save(); // an edit whose save is not due yet
    await window_ops.close();
    await vi.advanceTimersByTimeAsync(1000);
    const order = backend.calls.map((c) => c.cmd);
    expect(order[0]).toBe('analytics_flush');
    expect(order.at(-1)).toBe('save_config');
    expect(backend.sent('save_config')).toHaveLength(1);
    expect(backend.windowCalls).toEqual([]);
    expect(settings_store.errorReport).toMatchObject({ detail: expect.stringContaining('磁盘已满') });
    expect(backend.closeRequests).toBe(1);

    settings_store.errorReport = null;
    await window_ops.close();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.windowCalls.map((c) => c.op)).toEqual(['close']);
    expect(backend.sent('save_config')).toHaveLength(1); // no second save without new changes
    // The page's request and the flow's own, once it has decided to close.
    expect(backend.closeRequests).toBe(3);
  });
});
