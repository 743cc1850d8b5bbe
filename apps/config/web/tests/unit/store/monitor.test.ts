import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { acquire_monitor_pause, release_monitor_pause } from '../../../src/store/monitor';
import { refresh_status } from '../../../src/store/core';
import { settings_store, toast_state } from '../../../src/store/state';
import { reset_page, settle, StubBackend } from './stub_backend';

let backend: StubBackend;
let monitoring: boolean;

const switches = () => backend.sent('set_hotkeys_enabled').map((c) => c.args.enabled);

beforeEach(() => {
  vi.useFakeTimers();
  reset_page();
  monitoring = true;
  backend = new StubBackend({
    set_hotkeys_enabled: (args) => {
      monitoring = args.enabled === true;
      return true;
    },
    core_status: () => ({ running: true, hidden: false, elevated: false, monitoring, auto_hide_enabled: false }),
    autostart_status: () => ({ enabled: false, method: null }),
  });
});

afterEach(() => {
  reset_page();
  vi.useRealTimers();
});

describe('monitor pause', () => {
  it('two holders: one release sends nothing, the last sends true and stops the repeat', async () => {
    const recorder = { name: 'recorder' };
    const hover = { name: 'hover' };
    const first = acquire_monitor_pause(recorder);
    expect(settings_store.monitorPending).toBe(true);
    const second = acquire_monitor_pause(hover);
    expect(second).toBe(first);
    await first;
    expect(settings_store.monitorPending).toBe(false);
    expect(switches()).toEqual([false]);

    await vi.advanceTimersByTimeAsync(4000);
    expect(switches()).toEqual([false, false]);

    release_monitor_pause(recorder);
    release_monitor_pause({ name: 'recorder' }); // a different value is no holder
    await vi.advanceTimersByTimeAsync(4000);
    expect(switches()).toEqual([false, false, false]);

    release_monitor_pause(hover);
    await settle();
    expect(switches()).toEqual([false, false, false, true]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(switches()).toEqual([false, false, false, true]);
    expect(settings_store.monitorPending).toBe(false);
  });

  it('a holder acquired twice is one holder', async () => {
    const holder = {};
    await acquire_monitor_pause(holder);
    await acquire_monitor_pause(holder);
    release_monitor_pause(holder);
    await settle();
    expect(switches()).toEqual([false, true]);
  });

  it('a poll during the pause that finds core monitoring again pauses it again', async () => {
    const holder = {};
    await acquire_monitor_pause(holder);
    monitoring = true; // core restarted meanwhile
    backend.calls = [];
    await refresh_status();
    expect(switches()).toEqual([false]);
    backend.calls = [];
    await refresh_status(); // paused now: nothing to repeat
    expect(switches()).toEqual([]);
  });

  it('only the latest switch clears the pending state and starts the repeat', async () => {
    backend.hold('set_hotkeys_enabled');
    const holder = {};
    const paused = acquire_monitor_pause(holder);
    release_monitor_pause(holder);
    expect(settings_store.monitorPending).toBe(true);
    backend.release('set_hotkeys_enabled');
    await paused;
    await settle();
    expect(settings_store.monitorPending).toBe(false);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(switches()).toEqual([false, true]);
  });

  it('a pause asked while a resume is on its way is sent after the resume is answered', async () => {
    const recorder = {};
    await acquire_monitor_pause(recorder);
    backend.hold('set_hotkeys_enabled');
    release_monitor_pause(recorder);
    const paused = acquire_monitor_pause({ name: 'hover' });
    await settle();
    expect(switches()).toEqual([false, true]);
    backend.release('set_hotkeys_enabled');
    await settle();
    expect(switches()).toEqual([false, true, false]);
    backend.release('set_hotkeys_enabled');
    await paused;
    expect(monitoring).toBe(false);
  });

  it('a failed switch shows the error text and the state still advances', async () => {
    backend.handlers.set_hotkeys_enabled = () => {
      throw '管道不可用';
    };
    await acquire_monitor_pause('x');
    expect(toast_state).toMatchObject({ visible: true, error: true });
    expect(toast_state.message).toContain('管道不可用');
    expect(toast_state.message).not.toContain('Error');
    expect(settings_store.monitorPending).toBe(false);
  });
});
