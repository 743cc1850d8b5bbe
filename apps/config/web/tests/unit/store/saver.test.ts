import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watch } from 'vue';
import { default_config } from '../../../src/backend/preview';
import {
  enable_auto_save,
  flush_saves,
  keep_broad_patterns,
  dismiss_broad_warning,
  SAVE_DELAY_MS,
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

describe('typing a pattern into a configuration too large for the last keepalive batch', () => {
  const KEY_MS = 120;
  // "." and ".*" match every sample text; the other prefixes match few.
  const hits: Record<string, number> = { '.': 200, '.*': 200, '.*a': 60, '.*ab': 3, '.*abc': 0 };

  function large_config(): Config {
    const rules = Array.from({ length: 600 }, (_, i) => ({ title: `窗口 ${i} ${'x'.repeat(100)}`, regex: '' }));
    return { ...default_config(), window_rules: [{ title: '', regex: '^记事本$' }, ...rules] };
  }

  async function type(text: string): Promise<void> {
    for (let i = 1; i <= text.length; i++) {
      cfg().window_rules[0].regex = text.slice(0, i);
      await vi.advanceTimersByTimeAsync(KEY_MS);
    }
  }

  const saved_patterns = () => backend.sent('save_config').map((c) => (c.args.config as Config).window_rules[0].regex);

  beforeEach(() => {
    settings_store.config = large_config();
    set_save_baseline(settings_store.config);
    backend.handlers.regex_breadth = (args) => (args.patterns as string[]).map((p) => hits[p] ?? 0);
  });

  for (const c of [
    // Each key is written at once, except while the field holds a broad
    // pattern nobody was warned about; the save after the pause finds the
    // last one written and writes nothing again.
    { typed: '.*abc', while_typing: ['.*a', '.*ab', '.*abc'], warned: false, in_the_end: ['.*a', '.*ab', '.*abc'] },
    // A broad pattern in the end: the warning after the pause, then one save.
    { typed: '.*', while_typing: [], warned: true, in_the_end: ['.*'] },
  ]) {
    it(`"${c.typed}" at ${KEY_MS} ms a key: ${c.warned ? 'warned once after the pause, then saved' : 'no warning, saved once'}; no broad pattern is written unwarned`, async () => {
      enable_auto_save();
      let warnings = 0;
      const stop = watch(
        () => settings_store.broadRegex,
        (open) => {
          if (open) warnings += 1;
        },
      );
      const t1 = Date.now();
      await type(c.typed);
      expect(settings_store.broadRegex, 'no warning while typing').toBeNull();
      expect(saved_patterns()).toEqual(c.while_typing);
      // Every save so far was the one at once, at the key that caused it.
      for (const call of backend.sent('save_config')) expect((call.at - t1) % KEY_MS).toBe(0);
      expect(save_scheduler.dirty, 'a held pattern keeps the page asking before it unloads').toBe(c.warned);

      await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - KEY_MS - 1);
      expect(settings_store.broadRegex).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(warnings).toBe(c.warned ? 1 : 0);
      if (c.warned) {
        expect(settings_store.broadRegex).toEqual([{ kind: 'window', pattern: '.*', hits: 200 }]);
        expect(saved_patterns()).toEqual([]);
        dismiss_broad_warning();
        await settle();
      }
      await vi.advanceTimersByTimeAsync(5000);
      expect(saved_patterns()).toEqual(c.in_the_end);
      expect(saved_patterns().filter((p) => p === c.typed)).toHaveLength(1);
      expect(warnings).toBe(c.warned ? 1 : 0);
      expect(save_scheduler.dirty).toBe(false);
      expect([...settings_store.broadPatterns]).toEqual(c.warned ? ['.*'] : []);
      stop();
    });
  }

  it('a list held for a broad pattern keeps what was written; the other edits go out at once', async () => {
    enable_auto_save();
    await type('.');
    expect(saved_patterns()).toEqual([]);
    cfg().setting.auto_hide_time = 9;
    await vi.advanceTimersByTimeAsync(0);
    const [written] = backend.sent('save_config');
    expect((written.args.config as Config).setting.auto_hide_time).toBe(9);
    expect((written.args.config as Config).window_rules[0].regex).toBe('^记事本$');
    expect((written.args.config as Config).window_rules).toHaveLength(601);
    expect(save_scheduler.dirty).toBe(true);
  });

  it('a broad pattern already in effect holds nothing back: an edit goes out whole at once, the warning after the pause writes nothing again', async () => {
    cfg().window_rules[0].regex = '.*';
    set_save_baseline(settings_store.config);
    enable_auto_save();
    cfg().setting.auto_hide_time = 9;
    await vi.advanceTimersByTimeAsync(0);
    expect(saved_patterns()).toEqual(['.*']);
    expect(save_scheduler.dirty).toBe(false);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(settings_store.broadRegex).toEqual([{ kind: 'window', pattern: '.*', hits: 200 }]);
    keep_broad_patterns();
    await vi.advanceTimersByTimeAsync(5000);
    expect(backend.sent('save_config')).toHaveLength(1);
    expect(save_scheduler.dirty).toBe(false);
  });

  it('a failed save at once is not reported while typing; the save after the pause writes again and reports', async () => {
    backend.handlers.save_config = () => {
      throw '磁盘已满';
    };
    enable_auto_save();
    await type('.*abc');
    expect(backend.sent('save_config').length).toBeGreaterThan(0);
    expect(settings_store.errorReport).toBeNull();
    expect(save_scheduler.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(settings_store.errorReport?.detail).toBe('磁盘已满');
    expect(saved_patterns().at(-1)).toBe('.*abc');
  });
});
