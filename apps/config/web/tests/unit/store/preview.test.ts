import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { create_preview_backend, default_config, sample_config } from '../../../src/backend/preview';

// The native default configuration, from the source tree (the tests may run
// in a copy of the page elsewhere).
const source = process.env.VEILMARK_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../../../../..');
const fixture = path.join(source, 'libs/common/tests/fixtures/default_config.json');

describe('preview_backend', () => {
  it('starts from the same default configuration as the settings program', () => {
    expect(default_config()).toEqual(JSON.parse(readFileSync(fixture, 'utf8')));
  });

  it('answers load_config with a fresh copy of the default plus one rule of each kind', async () => {
    const preview = create_preview_backend();
    const a = (await preview.invoke('load_config', {})) as Record<string, any>;
    expect(a.fallback).toBeNull();
    expect(a.schema_note).toBeNull();
    const { window_rules, process_rules, ...rest } = a.config;
    const { window_rules: _w, process_rules: _p, ...default_rest } = default_config();
    expect(rest).toEqual(default_rest);
    expect(window_rules).toHaveLength(1);
    expect(process_rules).toHaveLength(1);
    a.config.setting.auto_hide_time = 99;
    const b = (await preview.invoke('load_config', {})) as Record<string, any>;
    expect(b.config).toEqual(sample_config());
  });

  it('remembers what was saved and switched', async () => {
    const preview = create_preview_backend();
    const status = () => preview.invoke('core_status', {}) as Promise<Record<string, unknown>>;
    expect(await status()).toEqual({
      running: true,
      hidden: false,
      elevated: false,
      monitoring: true,
      auto_hide_enabled: false,
    });
    const config = sample_config();
    config.setting = { ...(config.setting as object), auto_hide_enabled: true };
    expect(await preview.invoke('save_config', { config })).toBeNull();
    expect(await preview.invoke('set_hotkeys_enabled', { enabled: false })).toBe(true);
    expect(await status()).toMatchObject({ monitoring: false, auto_hide_enabled: true });

    expect(await preview.invoke('autostart_status', {})).toEqual({ enabled: false, method: null });
    expect(await preview.invoke('set_autostart', { enabled: true, admin: false })).toBeNull();
    expect(await preview.invoke('autostart_status', {})).toEqual({ enabled: true, method: 'task' });
  });

  it.each([
    ['window_icons', {}, {}],
    ['key_labels', {}, {}],
    ['start_core', { elevated: true }, true],
    ['restart_core', { elevated: false }, true],
    ['pssuspend_available', {}, false],
    ['hotkey_taken', { combo: 'Ctrl+Q' }, false],
    ['whitelist_builtins', {}, [{ key: 'core', names: ['Veilmark.exe', 'core.exe'] }]],
    ['startup_action', {}, null],
    ['backdrop_kind', {}, 'solid'],
    ['relvio_feedback_options', {}, { github_forward_available: true, contact_required_for_forward: true }],
    ['open_external', { url: 'https://example.com' }, null],
    ['no_such_command', {}, null],
  ])('%s answers %j', async (cmd, args, expected) => {
    expect(await create_preview_backend().invoke(cmd, args)).toEqual(expected);
  });

  it('counts 40 per matched sample text for regex_breadth, null when it does not compile', async () => {
    const answer = await create_preview_backend().invoke('regex_breadth', {
      patterns: ['.*', '窗口', 'exe$', '(', 'zzz', '\\d'],
    });
    expect(answer).toEqual([200, 40, 40, null, 0, 40]);
  });

  it('gives the stated samples', async () => {
    const preview = create_preview_backend();
    const windows = (await preview.invoke('list_windows', {})) as Array<{ process: string }>;
    expect(windows).toHaveLength(5);
    expect(new Set(windows.map((w) => w.process)).size).toBe(4);
    expect(await preview.invoke('app_info', {})).toMatchObject({ version: '3.0.0', license: 'MIT' });
    expect(await preview.invoke('relvio_check_update', { includePreview: false })).toEqual({
      should_update: false,
      required: false,
      reason_codes: [],
      current_version: '3.0.0',
      latest_version: null,
      target_version: null,
    });
    const en = (await preview.invoke('relvio_announcements', { limit: 20, locale: 'en' })) as any[];
    const other = (await preview.invoke('relvio_announcements', { limit: 20, locale: 'fr' })) as any[];
    expect(en).toHaveLength(1);
    expect(en[0]).toMatchObject({ id: 'mock-1', is_pinned: true, is_hidden: false });
    expect(other[0].title).toBe(
      ((await preview.invoke('relvio_announcements', { limit: 20, locale: 'zh-CN' })) as any[])[0].title,
    );
    expect(en[0].title).not.toBe(other[0].title);
    expect(await preview.invoke('relvio_project_links', { locale: 'en' })).toMatchObject({ locale: 'en' });
    const log = (await preview.invoke('current_session_log', {})) as string;
    expect(log.trim().split('\n')).toHaveLength(2);
  });

  it('keeps power statistics until they are reset', async () => {
    const preview = create_preview_backend();
    const stats = (await preview.invoke('power_stats', {})) as Record<string, number>;
    expect(stats).toMatchObject({
      schema: 1,
      freeze_count: 1284,
      efficiency_count: 932,
      efficiency_seconds: 932 * 2700,
    });
    expect(stats.memory_freed_bytes / 1024 ** 3).toBeCloseTo(46.2, 5);
    expect(stats.updated_at - stats.since).toBe(30 * 86_400);
    expect(await preview.invoke('reset_power_stats', {})).toBeNull();
    const reset = (await preview.invoke('power_stats', {})) as Record<string, number>;
    expect(reset).toMatchObject({ freeze_count: 0, efficiency_count: 0, memory_freed_bytes: 0 });
    expect(reset.since).toBe(reset.updated_at);
    expect(reset.since).toBeGreaterThan(0);
  });
});
