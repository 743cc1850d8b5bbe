import { afterEach, describe, expect, it } from 'vitest';
import { config_choice, config_flag, config_value, set_config_value } from '../../src/components/settings/config_model';
import { settings_store } from '../../src/store/state';
import { reset_page } from './store/stub_backend';

afterEach(() => reset_page());

describe('bindings to the configuration', () => {
  it.each([
    [true, true],
    [false, false],
    [null, false],
    [undefined, false],
    ['true', false],
    [1, false],
  ])('a switch over %j is %s', (value, on) => {
    settings_store.config = { relvio: { analytics: value } };
    expect(config_flag('relvio', 'analytics').value).toBe(on);
  });

  it('a drop-down shows what the file holds, also a value no option carries', () => {
    settings_store.config = { setting: { log_retention_days: 10 } };
    const retention = config_choice<number>('setting', 'log_retention_days');
    expect(retention.value).toBe(10);
    retention.value = 0;
    expect(settings_store.config.setting.log_retention_days).toBe(0);
  });

  it('writes create the sections on the way; nothing happens before the configuration is loaded', () => {
    set_config_value(['setting', 'tray_badges', 'red'], 'hidden');
    expect(settings_store.config).toBeNull();
    settings_store.config = { setting: { tray_badges: null } };
    set_config_value(['setting', 'tray_badges', 'red'], '');
    set_config_value(['notifications', 'on_hide'], true);
    expect(settings_store.config).toEqual({ setting: { tray_badges: { red: '' } }, notifications: { on_hide: true } });
    expect(config_value(['setting', 'tray_badges', 'red'])).toBe('');
    expect(config_value(['setting', 'missing', 'deeper'])).toBeUndefined();
  });
});
