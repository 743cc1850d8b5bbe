import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_config } from '../../../src/backend/preview';
import {
  answer_consent,
  consent_pending,
  features_payload,
  send_features_event,
  tracked_settings,
} from '../../../src/store/analytics';
import { enable_auto_save, flush_saves, schedule_save, set_save_baseline } from '../../../src/store/saver';
import { settings_store, type Config } from '../../../src/store/state';
import { reset_page, settle, StubBackend } from './stub_backend';

let backend: StubBackend;

beforeEach(() => {
  vi.useFakeTimers();
  reset_page();
  backend = new StubBackend({
    core_status: () => ({ running: true, hidden: false, elevated: true, monitoring: true, auto_hide_enabled: false }),
    autostart_status: () => ({ enabled: true, method: 'task' }),
  });
});

afterEach(() => {
  reset_page();
  vi.useRealTimers();
});

const cfg = (): Config => settings_store.config as Config;

describe('features', () => {
  it('reports a configuration as the golden object, in order', () => {
    const config = default_config() as Config;
    Object.assign(config.setting, {
      top_left_hide: true,
      bottom_right_hide: true,
      freeze_after_hide: true,
      efficiency_scope: 'tree',
    });
    delete config.setting.power_scope;
    config.setting.mouse.left.enabled = true;
    config.setting.mouse.side1.enabled = true;
    config.setting.tray_clicks = { left: 'menu' };
    Object.assign(config.hotkey, { hide_hook: true, close_intercept: true, show_only_hotkey: '  Alt+S ' });
    config.window_rules = [{ regex: 'a' }, { regex: '' }, {}];
    config.process_rules = [{ regex: 'b' }];
    const payload = features_payload(config, { locale: 'en', install: 'portable', elevated: false, autostart: true });
    const golden = {
      locale: 'en',
      install: 'portable',
      elevated: false,
      autostart: true,
      hide_current: true,
      minimize_before: false,
      send_before: false,
      resume_media: false,
      mute: true,
      hide_tray_icon: false,
      hide_config_window: true,
      auto_hide: false,
      float_window: false,
      corners: 2,
      mouse_triggers: 2,
      hooks: 1,
      intercepts: 1,
      combo_hide: 'Ctrl+Q',
      combo_close: 'Win+Esc',
      combo_hide_only: 'none',
      combo_show_only: 'Alt+S',
      combo_hide_foreground: 'none',
      window_rules: 3,
      window_regex: 1,
      process_rules: 1,
      process_regex: 1,
      whitelist: 1,
      whitelist_regex: 0,
      freeze: true,
      enhanced_freeze: false,
      whole_tree: false,
      trim_memory: false,
      freeze_scope: 'self',
      efficiency: false,
      efficiency_scope: 'tree',
      tray: true,
      click_left: 'menu',
      click_double: '',
      click_right: '',
    };
    expect(payload).toEqual(golden);
    expect(Object.keys(payload)).toEqual(Object.keys(golden));
    expect(Object.keys(payload)).toHaveLength(39);
  });

  it('counts a configuration without sections as empty', () => {
    const payload = features_payload({}, { locale: 'zh-CN', install: 'unknown', elevated: false, autostart: false });
    expect(payload).toMatchObject({
      corners: 0,
      mouse_triggers: 0,
      hooks: 0,
      window_rules: 0,
      whitelist_regex: 0,
      combo_hide: 'none',
      freeze_scope: 'self',
      efficiency_scope: 'self',
      click_left: '',
      tray: false,
    });
  });

  it('send_features_event refreshes the status first and uses the store', async () => {
    settings_store.config = default_config();
    await send_features_event();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['core_status', 'autostart_status', 'analytics_track']);
    expect(backend.events('features')[0]).toMatchObject({
      locale: 'zh-CN',
      install: 'unknown',
      elevated: true,
      autostart: true,
    });
  });
});

describe('setting_changed', () => {
  it('has 52 tracked settings', () => {
    expect(tracked_settings).toHaveLength(52);
  });

  it('after a failed save, the next successful one reports both changes', async () => {
    settings_store.config = default_config();
    set_save_baseline(settings_store.config);
    let fail = true;
    backend.handlers.save_config = () => {
      if (fail) throw '写入失败';
      return null;
    };
    cfg().setting.auto_hide_time = 10;
    schedule_save();
    expect(await flush_saves()).toBe(false);
    expect(backend.events('setting_changed')).toEqual([]);

    fail = false;
    cfg().setting.tray_clicks.left = 'menu';
    schedule_save();
    expect(await flush_saves()).toBe(true);
    expect(backend.events('setting_changed')).toEqual([
      { event: 'setting_changed', group: 'hide', item: 'auto_hide_time', value: 10 },
      { event: 'setting_changed', group: 'tray', item: 'click_left', value: 'menu' },
    ]);
  });

  it('reports the clamped value, in table order, once per save, and not untracked settings', async () => {
    settings_store.config = default_config();
    cfg().setting.auto_hide_time = 0; // only the clamp changes it: no event
    set_save_baseline(settings_store.config);
    enable_auto_save();
    cfg().setting.mouse.side1.enabled = true;
    cfg().notifications.on_hide = true;
    await vi.advanceTimersByTimeAsync(600);
    expect(backend.sent('save_config')).toHaveLength(1);
    expect(backend.events('setting_changed')).toEqual([]);

    cfg().setting.tray_enabled = false;
    cfg().hotkey.close_hook = true;
    cfg().setting.auto_hide_time = 500;
    await vi.advanceTimersByTimeAsync(600);
    expect(backend.events('setting_changed').map((e) => [e.item, e.value])).toEqual([
      ['auto_hide_time', 120],
      ['close_hook', true],
      ['enabled', false],
    ]);
  });
});

describe('consent', () => {
  it('is pending only while a loaded configuration has no answer', () => {
    expect(consent_pending()).toBe(false);
    settings_store.config = default_config();
    expect(consent_pending()).toBe(true);
    delete cfg().relvio;
    expect(consent_pending()).toBe(true);
    cfg().relvio = { analytics: false };
    expect(consent_pending()).toBe(false);
  });

  it('a first grant on first run: consent, the event, then a status refresh and features; saved at once', async () => {
    settings_store.config = default_config();
    await answer_consent(true, 'first_run');
    expect(backend.calls.map((c) => c.cmd)).toEqual([
      'analytics_set_consent',
      'analytics_track',
      'core_status',
      'autostart_status',
      'analytics_track',
    ]);
    expect(backend.events().map((e) => e.event)).toEqual(['analytics_consent', 'features']);
    expect(backend.events('analytics_consent')[0].source).toBe('first_run');
    await settle();
    const saved = backend.sent('save_config')[0].args.config as Config;
    expect(saved.relvio).toMatchObject({ analytics: true, analytics_consent_sent: true });
  });

  it('a later grant from the settings sends no second consent event; declining sends nothing', async () => {
    settings_store.config = default_config();
    cfg().relvio.analytics_consent_sent = true;
    await answer_consent(true, 'settings');
    await answer_consent(false, 'settings');
    expect(backend.events()).toEqual([]);
    expect(backend.sent('analytics_set_consent').map((c) => c.args.granted)).toEqual([true, false]);
    expect(cfg().relvio.analytics).toBe(false);
  });

  it('a failing analytics_set_consent still saves the answer and sends no event', async () => {
    settings_store.config = default_config();
    set_save_baseline(settings_store.config);
    backend.handlers.analytics_set_consent = () => {
      throw 'x';
    };
    await answer_consent(true, 'first_run');
    await settle();
    expect(backend.events()).toEqual([]);
    expect((backend.sent('save_config')[0].args.config as Config).relvio.analytics).toBe(true);
  });
});
