import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_efficiency_report, REPORT_POLL_MS } from '../../../src/power/report';
import { zero_stats } from '../../../src/power/stats';
import { settings_store, toast_state } from '../../../src/store/state';
import { reset_page, settle, StubBackend } from '../store/stub_backend';

const sample = { ...zero_stats(), since: 100, freeze_count: 4, memory_freed_bytes: 2048 };

let backend: StubBackend;
let visibility: string;
let answer: () => unknown;

beforeEach(() => {
  vi.useFakeTimers();
  reset_page();
  visibility = 'visible';
  vi.stubGlobal('document', {
    get visibilityState() {
      return visibility;
    },
  });
  answer = () => sample;
  backend = new StubBackend({ power_stats: () => answer(), reset_power_stats: () => null });
});

afterEach(() => {
  reset_page();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const polls = () => backend.sent('power_stats').length;

describe('efficiency report', () => {
  it('fetches on start, every 5000 ms while visible, never while hidden, and not after stop', async () => {
    const report = create_efficiency_report();
    report.start();
    await settle();
    expect(polls()).toBe(1);
    expect(report.stats.value).toEqual(sample);
    await vi.advanceTimersByTimeAsync(REPORT_POLL_MS - 1);
    expect(polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls()).toBe(2);
    visibility = 'hidden';
    await vi.advanceTimersByTimeAsync(3 * REPORT_POLL_MS);
    expect(polls()).toBe(2);
    visibility = 'visible';
    await vi.advanceTimersByTimeAsync(REPORT_POLL_MS);
    expect(polls()).toBe(3);
    report.stop();
    await vi.advanceTimersByTimeAsync(5 * REPORT_POLL_MS);
    expect(polls()).toBe(3);
  });

  it('skips a tick while the last fetch is under way, and while the link is lost; stops once it is gone', async () => {
    const report = create_efficiency_report();
    backend.hold('power_stats');
    report.start();
    await vi.advanceTimersByTimeAsync(6 * REPORT_POLL_MS);
    expect(polls()).toBe(1);
    backend.release('power_stats');
    await settle();
    await vi.advanceTimersByTimeAsync(REPORT_POLL_MS);
    expect(polls()).toBe(2);
    settings_store.connection = 'reconnecting';
    await vi.advanceTimersByTimeAsync(3 * REPORT_POLL_MS);
    expect(polls()).toBe(2);
    settings_store.connection = 'ready';
    await vi.advanceTimersByTimeAsync(REPORT_POLL_MS);
    expect(polls()).toBe(3);
    settings_store.connection = 'gone';
    await vi.advanceTimersByTimeAsync(REPORT_POLL_MS);
    settings_store.connection = 'ready';
    await vi.advanceTimersByTimeAsync(3 * REPORT_POLL_MS);
    expect(polls()).toBe(3);
    report.stop();
  });

  it('keeps the figures when a fetch fails and shows zeros for a null answer', async () => {
    const report = create_efficiency_report();
    report.start();
    await settle();
    answer = () => {
      throw new Error('pipe gone');
    };
    await vi.advanceTimersByTimeAsync(REPORT_POLL_MS);
    expect(report.stats.value).toEqual(sample);
    expect(toast_state.visible).toBe(false);
    answer = () => null;
    await vi.advanceTimersByTimeAsync(REPORT_POLL_MS);
    expect(report.stats.value).toEqual(zero_stats());
    report.stop();
  });

  it('reset: zeros, the done toast and a new fetch; a failure keeps the figures and shows the error', async () => {
    const report = create_efficiency_report();
    await report.refresh();
    backend.hold('reset_power_stats');
    const done = report.reset();
    await settle();
    expect(report.resetting.value).toBe(true);
    backend.release('reset_power_stats');
    expect(await done).toBe(true);
    expect(report.resetting.value).toBe(false);
    expect(toast_state).toMatchObject({ message: '能效统计已重置', error: false, visible: true });
    expect(polls()).toBe(2);

    await settle();
    backend.handlers.reset_power_stats = () => {
      throw new Error('core said no');
    };
    expect(await report.reset()).toBe(false);
    expect(report.resetting.value).toBe(false);
    expect(report.stats.value).toEqual(sample);
    expect(toast_state).toMatchObject({ message: '重置能效统计失败：core said no', error: true });
    expect(polls()).toBe(2);
  });
});
