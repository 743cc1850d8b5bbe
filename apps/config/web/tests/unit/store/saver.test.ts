import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_config } from '../../../src/backend/preview';
import {
  enable_auto_save,
  flush_saves,
  keep_broad_patterns,
  dismiss_broad_warning,
  save_scheduler,
  schedule_save,
  set_save_baseline,
} from '../../../src/store/saver';
import { mark_announcement_seen } from '../../../src/store/service';
import { settings_store, type Config } from '../../../src/store/state';
import { reset_page, settle, StubBackend } from './stub_backend';

const cfg = (): Config => settings_store.config as Config;

// Vue runs a watcher in a microtask, before any timer can fire.
async function microtasks(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

let backend: StubBackend;
let t0: number;

beforeEach(() => {
  vi.useFakeTimers();
  reset_page();
  backend = new StubBackend();
  settings_store.config = default_config();
  set_save_baseline(settings_store.config);
  t0 = Date.now();
});

afterEach(() => {
  reset_page();
  vi.useRealTimers();
});

describe('automatic saving', () => {
  it('saves once, 600 ms after the last of three edits 300 ms apart', async () => {
    enable_auto_save();
    for (const minutes of [6, 7, 8]) {
      cfg().setting.auto_hide_time = minutes;
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(backend.sent('save_config')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(299);
    expect(backend.sent('save_config')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const saves = backend.sent('save_config');
    expect(saves).toHaveLength(1);
    expect(saves[0].at - t0).toBe(600 + 600);
    expect((saves[0].args.config as Config).setting.auto_hide_time).toBe(8);
  });

  it('saves each change at once while the configuration is too large for the last keepalive batch', async () => {
    const rules = Array.from({ length: 600 }, (_, i) => ({ title: `窗口 ${i} ${'x'.repeat(100)}`, regex: '' }));
    for (const [big, delay] of [[false, 600], [true, 0]] as const) {
      backend.calls = [];
      settings_store.config = { ...default_config(), window_rules: big ? rules : [] };
      enable_auto_save();
      await microtasks();
      await vi.advanceTimersByTimeAsync(600);
      backend.calls = [];
      const t1 = Date.now();
      cfg().setting.auto_hide_time = 9;
      await microtasks();
      await vi.advanceTimersByTimeAsync(0);
      expect(backend.sent('save_config').map((c) => c.at - t1), `big ${big}`).toEqual(delay === 0 ? [0] : []);
      await vi.advanceTimersByTimeAsync(600);
      expect(backend.sent('save_config').map((c) => c.at - t1), `big ${big}`).toEqual([delay]);
      expect(save_scheduler.dirty).toBe(false);
      reset_page();
      backend = new StubBackend();
    }
  });

  it('saves the clamped copy and leaves the page its typed value', async () => {
    enable_auto_save();
    cfg().setting.auto_hide_time = 500;
    await vi.advanceTimersByTimeAsync(600);
    expect((backend.sent('save_config')[0].args.config as Config).setting.auto_hide_time).toBe(120);
    expect(cfg().setting.auto_hide_time).toBe(500);
  });

  it('an edit during a save gives a second save after the first, never two at once', async () => {
    enable_auto_save();
    backend.hold('save_config');
    cfg().setting.auto_hide_time = 10;
    await vi.advanceTimersByTimeAsync(600);
    expect(backend.sent('save_config')).toHaveLength(1);
    expect(settings_store.saving).toBe(true);
    cfg().setting.auto_hide_time = 20;
    await vi.advanceTimersByTimeAsync(2000);
    expect(backend.sent('save_config')).toHaveLength(1);
    expect(save_scheduler.dirty).toBe(true);
    backend.release('save_config');
    await settle();
    backend.release('save_config');
    await settle();
    const values = backend.sent('save_config').map((c) => (c.args.config as Config).setting.auto_hide_time);
    expect(values).toEqual([10, 20]);
    expect(settings_store.saving).toBe(false);
    expect(save_scheduler.dirty).toBe(false);
  });

  it('before the watch is active a 0 ms request saves on its own, at once', async () => {
    mark_announcement_seen('a-1');
    await settle();
    expect(backend.sent('save_config')).toHaveLength(1);
    expect((backend.sent('save_config')[0].args.config as Config).relvio.seen_announcement_id).toBe('a-1');
    // edits before automatic saving is on are not saved by themselves
    cfg().setting.auto_hide_time = 9;
    await vi.advanceTimersByTimeAsync(5000);
    expect(backend.sent('save_config')).toHaveLength(1);
  });

  it('once the watch is active its 600 ms request follows the 0 ms one and replaces it', async () => {
    enable_auto_save();
    mark_announcement_seen('a-2');
    await microtasks();
    await vi.advanceTimersByTimeAsync(599);
    expect(backend.sent('save_config')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.sent('save_config')).toHaveLength(1);
  });

  it('flush_saves saves a pending edit at once and reports a failure', async () => {
    backend.handlers.save_config = () => {
      throw '磁盘已满';
    };
    schedule_save();
    expect(await flush_saves()).toBe(false);
    expect(backend.sent('save_config')).toHaveLength(1);
    expect(backend.sent('save_config')[0].at).toBe(t0);
    expect(settings_store.errorReport?.detail).toBe('磁盘已满');
    expect(settings_store.saving).toBe(false);
    expect(await flush_saves()).toBe(true);
    expect(backend.sent('save_config')).toHaveLength(1);
  });
});

describe('breadth of rule patterns', () => {
  function with_patterns(hits: Record<string, number | null>) {
    backend.handlers.regex_breadth = (args) => (args.patterns as string[]).map((p) => hits[p] ?? 0);
  }

  function add_rules() {
    cfg().window_rules.push({ title: '', process: '', path: '', regex: '.*' }, { regex: 'exact' });
    cfg().process_rules.push({ process: 'a.exe', regex: '' }, { process: 'b.exe', regex: 'edge' });
    cfg().whitelist.push({ process: '', regex: '.*' });
  }

  it('holds the save behind the warning; "Save anyway" saves and drops the mark for good', async () => {
    with_patterns({ '.*': 200, exact: 100, edge: 101 });
    add_rules();
    schedule_save();
    await vi.advanceTimersByTimeAsync(600);
    expect(backend.sent('regex_breadth')[0].args.patterns).toEqual(['.*', 'exact', 'edge']);
    expect(settings_store.broadRegex).toEqual([
      { kind: 'window', pattern: '.*', hits: 200 },
      { kind: 'process', pattern: 'edge', hits: 101 },
    ]);
    expect([...settings_store.broadPatterns]).toEqual(['.*', 'edge']);
    expect(settings_store.saving).toBe(false);
    expect(backend.sent('save_config')).toHaveLength(0);

    keep_broad_patterns();
    await settle();
    expect(settings_store.broadRegex).toBeNull();
    expect([...settings_store.broadPatterns]).toEqual([]);
    expect(backend.sent('save_config')).toHaveLength(1);

    schedule_save();
    await vi.advanceTimersByTimeAsync(600);
    expect(settings_store.broadRegex).toBeNull();
    expect([...settings_store.broadPatterns]).toEqual([]);
    expect(backend.sent('save_config')).toHaveLength(2);
  });

  it('"Got it" saves, keeps the marks and never warns about the pattern again', async () => {
    with_patterns({ '.*': 200 });
    add_rules();
    schedule_save();
    const flushed = flush_saves();
    await settle();
    expect(settings_store.broadRegex).toHaveLength(1);
    dismiss_broad_warning();
    expect(await flushed).toBe(true);
    expect(backend.sent('save_config')).toHaveLength(1);

    schedule_save();
    await vi.advanceTimersByTimeAsync(600);
    expect(settings_store.broadRegex).toBeNull();
    expect([...settings_store.broadPatterns]).toEqual(['.*']);
    expect(backend.sent('save_config')).toHaveLength(2);
  });

  it('a failed or odd breadth answer saves without warning and clears the marks', async () => {
    settings_store.broadPatterns = new Set(['old']);
    add_rules();
    backend.handlers.regex_breadth = () => {
      throw new Error('x');
    };
    expect(await (schedule_save(), flush_saves())).toBe(true);
    expect([...settings_store.broadPatterns]).toEqual([]);
    backend.handlers.regex_breadth = () => ({ not: 'a list' });
    expect(await (schedule_save(), flush_saves())).toBe(true);
    expect(settings_store.broadRegex).toBeNull();
    backend.handlers.regex_breadth = () => [null, 50, '200'];
    expect(await (schedule_save(), flush_saves())).toBe(true);
    expect(backend.sent('save_config')).toHaveLength(3);
  });
});
