// The page's actions on core, autostart, the update service and the tabs'
// smaller buttons: what each sends, the event it reports, the toast or the
// error report it shows, and its follow-up refresh.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_config } from '../../../src/backend/preview';
import {
  change_autostart,
  request_quit_core,
  request_restart_core,
  request_start_core,
} from '../../../src/store/core';
import {
  check_for_update,
  load_announcements,
  mark_announcement_seen,
  open_program_folder,
  recheck_pssuspend,
} from '../../../src/store/service';
import { enable_auto_save } from '../../../src/store/saver';
import { settings_store, toast_state, type Config } from '../../../src/store/state';
import { set_page_language } from '../../../src/texts';
import { reset_page, settle, StubBackend } from './stub_backend';

let backend: StubBackend;

beforeEach(() => {
  vi.useFakeTimers();
  reset_page();
  set_page_language('zh-CN');
  backend = new StubBackend({
    core_status: () => ({ running: true, hidden: false, elevated: false, monitoring: true, auto_hide_enabled: false }),
    autostart_status: () => ({ enabled: false, method: null }),
  });
});

afterEach(() => {
  reset_page();
  vi.useRealTimers();
});

const refused = (text: string) => () => {
  throw new Error(text);
};

describe('core actions', () => {
  const cases = [
    {
      name: 'start',
      run: () => request_start_core(false),
      cmd: 'start_core',
      args: { elevated: false },
      event: { action: 'start', elevated: false },
      toast: '核心正在启动…',
      refresh_ms: 1200,
    },
    {
      name: 'start as administrator',
      run: () => request_start_core(true),
      cmd: 'start_core',
      args: { elevated: true },
      event: { action: 'start', elevated: true },
      toast: '核心正在以管理员身份启动…',
      refresh_ms: 1200,
    },
    {
      name: 'restart',
      run: () => request_restart_core(false),
      cmd: 'restart_core',
      args: { elevated: false },
      event: { action: 'restart', elevated: false },
      toast: '核心正在重启…',
      refresh_ms: 1500,
    },
    {
      name: 'restart as administrator',
      run: () => request_restart_core(true),
      cmd: 'restart_core',
      args: { elevated: true },
      event: { action: 'restart', elevated: true },
      toast: '核心正在以管理员身份重启…',
      refresh_ms: 1500,
    },
    {
      name: 'quit',
      run: () => request_quit_core(),
      cmd: 'quit_core',
      args: {},
      event: { action: 'quit' },
      toast: '已请求核心退出',
      refresh_ms: 800,
    },
  ];

  it.each(cases)('$name: sends its command, reports core_action, toasts and refreshes the status later', async (c) => {
    backend.handlers[c.cmd] = () => (c.cmd === 'quit_core' ? null : true);
    await c.run();
    expect(backend.sent(c.cmd).map((call) => call.args)).toEqual([c.args]);
    expect(backend.events('core_action')).toEqual([{ event: 'core_action', ...c.event }]);
    expect(toast_state).toEqual({ message: c.toast, error: false, visible: true });
    await vi.advanceTimersByTimeAsync(c.refresh_ms - 1);
    expect(backend.sent('core_status')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.sent('core_status')).toHaveLength(1);
  });

  it.each(cases.filter((c) => c.cmd !== 'quit_core'))(
    '$name answered false (elevation declined): one error toast, no event, no refresh',
    async (c) => {
      backend.handlers[c.cmd] = () => false;
      await c.run();
      expect(toast_state).toEqual({ message: '已取消提权', error: true, visible: true });
      expect(backend.events()).toEqual([]);
      await vi.advanceTimersByTimeAsync(5000);
      expect(backend.sent('core_status')).toHaveLength(0);
      expect(settings_store.errorReport).toBeNull();
    },
  );

  it.each([
    ['start', () => request_start_core(false), 'start_core', '核心启动失败，热键与鼠标触发都不会生效。'],
    ['restart', () => request_restart_core(true), 'restart_core', '核心重启失败。'],
  ] as const)('%s failing opens the error report with the native text as detail, never "Error: …"', async (_name, run, cmd, message) => {
    backend.handlers[cmd] = refused('找不到 Veilmark.exe');
    await run();
    expect(settings_store.errorReport).toEqual({ message, detail: '找不到 Veilmark.exe' });
    expect(backend.events()).toEqual([]);
    expect(toast_state.visible).toBe(false);
  });

  it('quit failing gives an error toast with the native text', async () => {
    backend.handlers.quit_core = refused('核心未运行');
    await request_quit_core();
    expect(toast_state).toEqual({ message: '退出核心失败：核心未运行', error: true, visible: true });
    expect(backend.events()).toEqual([]);
  });
});

describe('autostart', () => {
  it('switches, reads the state back and toasts', async () => {
    backend.handlers.set_autostart = () => null;
    backend.handlers.autostart_status = () => ({ enabled: true, method: 'registry' });
    await change_autostart(true, false);
    expect(backend.sent('set_autostart')[0].args).toEqual({ enabled: true, admin: false });
    expect(settings_store.autostart).toBe(true);
    expect(settings_store.autostartMethod).toBe('registry');
    expect(toast_state).toEqual({ message: '已开启开机自启', error: false, visible: true });
  });

  it.each([
    ['set_autostart', { set_autostart: refused('拒绝访问'), autostart_status: () => ({ enabled: true, method: 'task' }) }],
    ['the read-back', { set_autostart: () => null, autostart_status: refused('拒绝访问') }],
  ])('puts the switch back when %s fails', async (_what, handlers) => {
    Object.assign(backend.handlers, handlers);
    settings_store.autostart = true;
    await change_autostart(false, false);
    expect(settings_store.autostart).toBe(true);
    expect(toast_state).toEqual({ message: '设置开机自启失败：拒绝访问', error: true, visible: true });
  });
});

describe('update check', () => {
  const answer = (should_update: boolean, required = false) => ({
    should_update,
    required,
    reason_codes: [],
    current_version: '3.2.0',
    latest_version: null,
    target_version: null,
  });

  beforeEach(() => {
    settings_store.config = default_config() as Config;
  });

  it.each([
    { manual: false, should_update: false, open: false, toast: null },
    { manual: true, should_update: false, open: false, toast: '已是最新版本' },
    { manual: false, should_update: true, open: true, toast: null },
    { manual: true, should_update: true, open: true, toast: null },
  ])('manual $manual, should_update $should_update: update_checked and the dialog or toast', async (c) => {
    (settings_store.config as Config).relvio.include_preview = true;
    backend.handlers.relvio_check_update = () => answer(c.should_update, c.should_update);
    await check_for_update(c.manual);
    expect(backend.sent('relvio_check_update')[0].args).toEqual({ includePreview: true, locale: 'zh-CN' });
    expect(backend.events('update_checked')).toEqual([
      { event: 'update_checked', manual: c.manual, preview: true, should_update: c.should_update, required: c.should_update },
    ]);
    expect(settings_store.update?.should_update).toBe(c.should_update);
    expect(settings_store.updateOpen).toBe(c.open);
    expect(toast_state.visible ? toast_state.message : null).toBe(c.toast);
    expect(settings_store.updateChecking).toBe(false);
  });

  it.each([false, true])('a failed check (manual %s) drops the old answer, sends no event, toasts only when manual', async (manual) => {
    settings_store.update = answer(false) as never;
    backend.handlers.relvio_check_update = refused('无法连接更新服务');
    await check_for_update(manual);
    expect(settings_store.update).toBeNull();
    expect(backend.events()).toEqual([]);
    expect(toast_state.visible).toBe(manual);
    if (manual) expect(toast_state).toMatchObject({ message: '检查更新失败，请稍后重试', error: true });
  });

  it('runs one check at a time', async () => {
    backend.hold('relvio_check_update');
    backend.handlers.relvio_check_update = () => answer(false);
    const first = check_for_update(false);
    const second = check_for_update(true);
    await settle();
    backend.release('relvio_check_update');
    await Promise.all([first, second]);
    expect(backend.sent('relvio_check_update')).toHaveLength(1);
    expect(settings_store.updateChecking).toBe(false);
  });
});

describe('announcements', () => {
  const item = (id: string, is_pinned = false) => ({
    id,
    title: id,
    content: '',
    is_pinned,
    is_hidden: false,
    author: null,
    published_at: 0,
  });

  beforeEach(() => {
    settings_store.config = default_config() as Config;
  });

  it.each([
    { name: 'the pinned one', list: [item('a'), item('b', true)], seen: '', pending: 'b' },
    { name: 'the first without a pinned one', list: [item('a'), item('b')], seen: '', pending: 'a' },
    { name: 'none when the candidate was seen', list: [item('a'), item('b', true)], seen: 'b', pending: null },
    { name: 'none for an empty list', list: [], seen: '', pending: null },
  ])('pops up $name', async (c) => {
    (settings_store.config as Config).relvio.seen_announcement_id = c.seen;
    backend.handlers.relvio_announcements = () => c.list;
    await load_announcements(true);
    expect(backend.sent('relvio_announcements')[0].args).toEqual({ limit: 20, locale: 'zh-CN' });
    expect(settings_store.announcements).toEqual(c.list);
    expect(settings_store.pendingAnnouncement?.id ?? null).toBe(c.pending);
  });

  it('pops nothing up without popNew, and keeps the list when the request fails', async () => {
    backend.handlers.relvio_announcements = () => [item('a', true)];
    await load_announcements(false);
    expect(settings_store.pendingAnnouncement).toBeNull();
    backend.handlers.relvio_announcements = refused('超时');
    await load_announcements(true);
    expect(settings_store.announcements.map((a) => a.id)).toEqual(['a']);
  });

  it('marking one seen stores its id and saves at once, before and after automatic saving is on', async () => {
    settings_store.pendingAnnouncement = item('a') as never;
    mark_announcement_seen('a');
    expect(settings_store.pendingAnnouncement).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.sent('save_config').map((c) => (c.args.config as Config).relvio.seen_announcement_id)).toEqual(['a']);

    enable_auto_save();
    mark_announcement_seen('b');
    await settle();
    await vi.advanceTimersByTimeAsync(600);
    expect(backend.sent('save_config').map((c) => (c.args.config as Config).relvio.seen_announcement_id)).toEqual(['a', 'b']);

    mark_announcement_seen('');
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.sent('save_config')).toHaveLength(2);
  });
});

describe('the power and general tabs\' buttons', () => {
  it.each([
    [true, '已检测到 pssuspend64.exe', false],
    [false, '未检测到 pssuspend64.exe', true],
  ])('recheck_pssuspend finding %s', async (found, message, error) => {
    backend.handlers.pssuspend_available = () => found;
    await recheck_pssuspend();
    expect(settings_store.pssuspend).toBe(found);
    expect(toast_state).toEqual({ message, error, visible: true });
  });

  it.each([
    ['recheck_pssuspend', recheck_pssuspend, 'pssuspend_available', '检测失败：无法读取程序目录'],
    ['open_program_folder', open_program_folder, 'open_program_dir', '打开程序目录失败：无法读取程序目录'],
  ] as const)('%s failing toasts the native text', async (_name, run, cmd, message) => {
    backend.handlers[cmd] = refused('无法读取程序目录');
    await run();
    expect(toast_state).toEqual({ message, error: true, visible: true });
  });
});
