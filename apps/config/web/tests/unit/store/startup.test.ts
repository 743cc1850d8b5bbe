import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_config } from '../../../src/backend/preview';
import { load_initial_data, start_page, start_status_poll } from '../../../src/store/startup';
import { save_scheduler } from '../../../src/store/saver';
import { settings_store, toast_state, type Config } from '../../../src/store/state';
import { load_text_table, page_language, set_page_language } from '../../../src/texts';
import { reset_page, settle, StubBackend } from './stub_backend';

let backend: StubBackend;
let running: boolean;

function handlers() {
  return {
    load_config: () => ({ config: default_config(), fallback: null, schema_note: null }),
    list_windows: () => [],
    autostart_status: () => ({ enabled: false, method: null }),
    app_info: () => ({ name: 'Veilmark', version: '3.2.0' }),
    pssuspend_available: () => true,
    whitelist_builtins: () => null,
    data_location: () => ({ dir: 'D:\\v', program_dir: 'D:\\v', kind: 'portable_fallback' }),
    core_status: () => ({ running, hidden: false, elevated: false, monitoring: true, auto_hide_enabled: false }),
    start_core: () => true,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  reset_page();
  set_page_language('zh-CN');
  running = true;
  backend = new StubBackend(handlers());
});

afterEach(() => {
  reset_page();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the six start-up loads', () => {
  it('fill the store', async () => {
    await load_initial_data();
    expect(settings_store.config).toEqual(default_config());
    expect(settings_store.pssuspend).toBe(true);
    expect(settings_store.whitelistBuiltins).toEqual([]);
    expect(settings_store.dataNoticeOpen).toBe(true);
    expect(settings_store.info?.version).toBe('3.2.0');
    expect(toast_state.visible).toBe(false);
    expect(settings_store.errorReport).toBeNull();
  });

  it('toast the first failure in load order once, with its text; the rest keep their results', async () => {
    backend.handlers.list_windows = () => {
      throw '枚举窗口失败';
    };
    backend.handlers.app_info = () => {
      throw '不该出现';
    };
    await load_initial_data();
    expect(settings_store.config).not.toBeNull();
    expect(settings_store.pssuspend).toBe(true);
    expect(toast_state.error).toBe(true);
    expect(toast_state.message).toBe('部分数据加载失败：枚举窗口失败');
  });

  it('open the error report for a repaired file and switch to the configured language', async () => {
    const config = default_config() as Config;
    config.setting.language = 'en';
    backend.handlers.load_config = () => ({ config, fallback: '配置文件 JSON 解析错误', schema_note: null });
    await load_initial_data();
    expect(page_language()).toBe('en');
    expect(settings_store.errorReport?.detail).toBe('配置文件 JSON 解析错误');
    expect(backend.sent('relvio_project_links')[0].args).toEqual({ locale: 'en' });
  });

  it('a language change re-fetches the service data, and the update only when there was one', async () => {
    await load_initial_data();
    backend.calls = [];
    (settings_store.config as Config).setting.language = 'en';
    // The texts switch once the language's table is here: the test waits for
    // the page's own fetch of it (its file may take seconds on a busy
    // machine; the page's clock stands still meanwhile).
    await load_text_table('en');
    await settle();
    expect(page_language()).toBe('en');
    expect(backend.calls.map((c) => c.cmd).sort()).toEqual(['relvio_announcements', 'relvio_project_links']);
    settings_store.update = { should_update: false } as never;
    backend.calls = [];
    (settings_store.config as Config).setting.language = 'zh-TW';
    await load_text_table('zh-TW');
    await settle();
    expect(page_language()).toBe('zh-TW');
    expect(backend.sent('relvio_check_update')[0].args).toEqual({ includePreview: false, locale: 'zh-TW' });
    expect(backend.events()).toEqual([]);
  });
});

describe('status poll', () => {
  it('polls every 2000 ms while visible, skips while hidden and polls at once on becoming visible', async () => {
    const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' });
    vi.stubGlobal('document', doc);
    const stop = start_status_poll();
    await settle();
    expect(backend.sent('core_status')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(backend.sent('core_status')).toHaveLength(3);
    doc.visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backend.sent('core_status')).toHaveLength(3);
    doc.visibilityState = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(backend.sent('core_status')).toHaveLength(4);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backend.sent('core_status')).toHaveLength(4);
  });
});

describe('start_page', () => {
  it('starts a stopped core once, never from later polls', async () => {
    running = false;
    const stop = start_page();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backend.sent('start_core').map((c) => c.args)).toEqual([{ elevated: false }]);
    expect(backend.events('core_action')).toEqual([{ event: 'core_action', action: 'start', elevated: false }]);
    stop();
  });

  it.each([
    ['the program answers with an error', () => new Error('管道已断开'), true],
    ['the link to the program fails', () => StubBackend.linkFailure(), false],
  ])('when core_status fails because %s: stopped and started only on the program\'s own answer', async (_, error, stopped) => {
    backend.handlers.core_status = () => {
      throw error();
    };
    const stop = start_page();
    await settle();
    await vi.advanceTimersByTimeAsync(10_000);
    if (stopped) {
      expect(settings_store.status).toEqual({
        running: false,
        hidden: false,
        elevated: false,
        monitoring: false,
        auto_hide_enabled: false,
      });
      expect(backend.sent('start_core')).toHaveLength(1);
    } else {
      expect(settings_store.status.running).toBeNull();
      expect(backend.sent('start_core')).toHaveLength(0);
    }
    expect(settings_store.errorReport).toBeNull();
    stop();
  });

  it('after the loads: saving on, features, the update check and announcements', async () => {
    const stop = start_page();
    await settle();
    expect(backend.events('features')).toHaveLength(1);
    expect(backend.sent('relvio_check_update')[0].args).toEqual({ includePreview: false, locale: 'zh-CN' });
    expect(backend.sent('relvio_announcements')[0].args).toEqual({ limit: 20, locale: 'zh-CN' });
    expect(backend.sent('start_core')).toHaveLength(0);
    (settings_store.config as Config).setting.hide_current = false;
    await vi.advanceTimersByTimeAsync(600);
    expect(backend.sent('save_config')).toHaveLength(1);
    stop();
  });

  it('saves an edit made while the other loads are still under way, and counts it as pending at once', async () => {
    backend.hold('pssuspend_available');
    const stop = start_page();
    await settle();
    expect(settings_store.config).not.toBeNull();
    (settings_store.config as Config).setting.hide_current = false;
    await settle();
    expect(save_scheduler.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    const saves = backend.sent('save_config');
    expect(saves).toHaveLength(1);
    expect((saves[0].args.config as Config).setting.hide_current).toBe(false);
    expect(backend.sent('relvio_announcements')).toHaveLength(0); // the loads still run
    backend.release('pssuspend_available');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(backend.sent('save_config')).toHaveLength(1);
    stop();
  });

  it('adopts core\'s auto-hide switch and saves it 600 ms later, but not while a save is pending', async () => {
    let core_auto_hide = false;
    backend.handlers.core_status = () => ({
      running: true,
      hidden: false,
      elevated: false,
      monitoring: true,
      auto_hide_enabled: core_auto_hide,
    });
    const stop = start_page();
    await settle();
    core_auto_hide = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect((settings_store.config as Config).setting.auto_hide_enabled).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    const saves = backend.sent('save_config');
    expect(saves).toHaveLength(1);
    expect((saves[0].args.config as Config).setting.auto_hide_enabled).toBe(true);

    // an edit of the page's own is pending: the page's value stays
    (settings_store.config as Config).setting.auto_hide_enabled = false;
    await settle();
    await vi.advanceTimersByTimeAsync(500);
    expect((settings_store.config as Config).setting.auto_hide_enabled).toBe(false);
    stop();
  });
});

describe('the link to the program', () => {
  it('a core action that fails in the link gives one error toast, never the core failure report', async () => {
    const { request_start_core, request_restart_core, request_quit_core } = await import('../../../src/store/core');
    for (const cmd of ['start_core', 'restart_core', 'quit_core']) {
      backend.handlers[cmd] = () => {
        throw StubBackend.linkFailure();
      };
    }
    for (const action of [() => request_start_core(false), () => request_restart_core(true), () => request_quit_core()]) {
      toast_state.visible = false;
      await action();
      expect(settings_store.errorReport).toBeNull();
      expect(toast_state).toMatchObject({ visible: true, error: true, message: '与设置程序的连接已断开，操作没有完成' });
    }
    expect(backend.events('core_action')).toEqual([]);
  });

  it('while reconnecting the poll skips its rounds; when the link is back it asks at once', async () => {
    const stop = start_page();
    await vi.advanceTimersByTimeAsync(2_000);
    backend.link('reconnecting');
    await settle();
    const before = backend.sent('core_status').length;
    await vi.advanceTimersByTimeAsync(6_000);
    expect(backend.sent('core_status')).toHaveLength(before);
    expect(settings_store.connection).toBe('reconnecting');
    backend.link('ready');
    await settle();
    expect(backend.sent('core_status')).toHaveLength(before + 1);
    stop();
  });

  it.each(['gone', 'superseded'] as const)('once %s: no more polls, one attempt to close the window, leaving holds nothing', async (state) => {
    const close = vi.fn();
    vi.stubGlobal('window', { close, addEventListener: () => undefined, removeEventListener: () => undefined });
    const { page_closing } = await import('../../../src/store/close');
    const stop = start_page();
    await vi.advanceTimersByTimeAsync(3_000);
    (settings_store.config as Config).setting.hide_current = false;
    backend.link(state);
    await settle();
    expect(settings_store.connection).toBe(state);
    expect(close).toHaveBeenCalledTimes(1);
    expect(page_closing()).toBe(true);
    const calls = backend.calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backend.calls.slice(calls).map((c) => c.cmd).filter((cmd) => cmd === 'core_status' || cmd === 'autostart_status')).toEqual([]);
    expect(settings_store.errorReport).toBeNull();
    backend.link(state);
    expect(close).toHaveBeenCalledTimes(1);
    stop();
  });
});

describe('the status poll', () => {
  it('skips its ticks while a round is still under way', async () => {
    backend.hold('core_status');
    const stop = start_status_poll();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(backend.sent('core_status')).toHaveLength(1);
    expect(backend.sent('autostart_status')).toHaveLength(0);
    backend.release('core_status');
    await settle();
    expect(backend.sent('autostart_status')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(backend.sent('core_status')).toHaveLength(2);
    stop();
  });
});
