// The rule tabs' logic: the window list's filter and groups, a window rule's
// status, rules from ticked windows without duplicates, regex seeds, the
// icon cache and the refresh button.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_config } from '../../../src/backend/preview';
import {
  add_process_rules,
  add_whitelist_entries,
  add_window_rules,
  filter_windows,
  group_by_process,
  regex_seed,
  rule_key,
  rule_status,
  UNTITLED_MARKER,
  type ProcessRule,
  type WhitelistRule,
  type WindowRule,
} from '../../../src/store/rules';
import {
  add_regex_rule,
  add_selected_process_rules,
  add_selected_whitelist_entries,
  add_selected_window_rules,
  refresh_window_list,
} from '../../../src/store/rule_edits';
import { settings_store, toast_state, type Config, type WindowInfo } from '../../../src/store/state';
import { load_window_icons } from '../../../src/store/windows';
import { set_page_language } from '../../../src/texts';
import { reset_page, settle, StubBackend } from './stub_backend';

const win = (hwnd: number, title: string, process: string, path: string, visible = true): WindowInfo => ({
  title,
  hwnd,
  process,
  PID: hwnd * 10,
  path,
  visible,
});

const NOTEPAD = 'C:\\Windows\\notepad.exe';
const W = {
  notes: win(1, 'notes.txt - 记事本', 'notepad.exe', NOTEPAD),
  notesTwin: win(2, 'notes.txt - 记事本', 'notepad.exe', NOTEPAD),
  todo: win(3, 'todo.txt - 记事本', 'notepad.exe', NOTEPAD),
  notesUpper: win(4, 'other', 'NOTEPAD.EXE', 'C:\\WINDOWS\\NOTEPAD.EXE'),
  noPath: win(5, 'Game', 'game.exe', ''),
  noPathTwin: win(6, 'Game 2', 'GAME.exe', ''),
  nothing: win(7, 'Protected', '', ''),
  pathOnly: win(8, 'Tool', '', 'D:\\tools\\tool.exe'),
  hidden: win(9, 'Tray helper', 'helper.exe', 'C:\\helper.exe', false),
  untitled: win(10, UNTITLED_MARKER, 'helper.exe', 'C:\\helper.exe'),
  empty: win(11, '', 'helper.exe', 'C:\\helper.exe'),
};

const plainRule = (over: Partial<WindowRule>): WindowRule => ({
  title: 'x',
  hwnd: 0,
  process: '',
  PID: 0,
  path: '',
  include_untitled: false,
  include_background: false,
  ...over,
});

describe('window list', () => {
  const all = Object.values(W);

  it.each([
    ['visible titled only', false, false, '', [1, 2, 3, 4, 5, 6, 7, 8]],
    ['with background', true, false, '', [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['with untitled', false, true, '', [1, 2, 3, 4, 5, 6, 7, 8, 10, 11]],
    ['search in titles, any case, trimmed', false, false, '  TODO ', [3]],
    ['search in process names', false, false, 'game.', [5, 6]],
    ['search in paths', false, false, 'd:\\tools', [8]],
    ['search respects the switches', false, false, 'helper', []],
    ['search with both switches', true, true, 'helper', [9, 10, 11]],
  ])('filters: %s', (_name, background, untitled, search, hwnds) => {
    expect(filter_windows(all, background, untitled, search).map((w) => w.hwnd)).toEqual(hwnds);
  });

  it('groups by process name in list order, groups sorted for zh-CN, unknown ones together', () => {
    const wechat = win(30, '微信', '微信.exe', 'C:\\微信.exe');
    const groups = group_by_process([W.todo, W.nothing, W.noPath, wechat, W.notes, W.pathOnly], '（未知进程）');
    // Not byte order: the collation for zh-CN puts punctuation, then Han, then Latin.
    expect(groups.map((g) => [g.process, g.path, g.windows.map((w) => w.hwnd)])).toEqual([
      ['（未知进程）', '', [7, 8]],
      ['微信.exe', 'C:\\微信.exe', [30]],
      ['game.exe', '', [5]],
      ['notepad.exe', NOTEPAD, [3, 1]],
    ]);
  });
});

describe('window rule status', () => {
  const available = [W.notes, W.noPath];
  it.each([
    ['a regex rule, even empty', plainRule({ regex: '', hwnd: 1 }), 'regex'],
    ['same handle, no path', plainRule({ hwnd: 1 }), 'live'],
    ['same handle, same path', plainRule({ hwnd: 1, path: NOTEPAD }), 'live'],
    ['same handle, other path, other title', plainRule({ hwnd: 1, path: 'C:\\x.exe' }), 'missing'],
    ['same handle, other path, title and path of another window', plainRule({ hwnd: 5, path: NOTEPAD, title: W.notes.title }), 'reacquired'],
    ['gone handle, same title and path', plainRule({ hwnd: 99, title: W.notes.title, path: NOTEPAD }), 'reacquired'],
    ['gone handle, same title, other path', plainRule({ hwnd: 99, title: W.notes.title, path: 'C:\\x.exe' }), 'missing'],
    ['no path, same title and process', plainRule({ title: 'Game', process: 'game.exe' }), 'reacquired'],
    ['no path, same title, no process', plainRule({ title: 'Game' }), 'missing'],
    ['no path, same title, other process', plainRule({ title: 'Game', process: 'other.exe' }), 'missing'],
    ['untitled marker never re-acquires', plainRule({ title: UNTITLED_MARKER, process: 'game.exe' }), 'missing'],
  ])('%s', (_name, rule, status) => {
    expect(rule_status(rule, available)).toBe(status);
  });
});

describe('rules from ticked windows', () => {
  it.each([
    ['same path and title give one rule', [], [W.notes, W.notesTwin], [1]],
    ['the same window twice gives one', [plainRule({ hwnd: 1 })], [W.notes], [1]],
    ['a covering rule by path and title', [plainRule({ path: NOTEPAD, title: W.notes.title })], [W.notes, W.todo], [0, 3]],
    ['a regex rule never covers', [plainRule({ hwnd: 1, path: NOTEPAD, title: W.notes.title, regex: '.*' })], [W.notes], [1, 1]],
    ['windows without process or path are added', [], [W.nothing, W.nothing], [7]],
    ['title alone does not cover without a path', [plainRule({ title: 'Game' })], [W.noPath], [0, 5]],
  ] as const)('window rules: %s', (_name, rules, windows, hwnds) => {
    const out = add_window_rules(rules as readonly WindowRule[], windows);
    expect(out.map((r) => r.hwnd)).toEqual(hwnds);
    const added = out.slice(rules.length);
    for (const rule of added) {
      expect(rule).not.toHaveProperty('regex');
      expect(rule).toMatchObject({ include_untitled: false, include_background: false });
    }
  });

  it('copies the window into the rule', () => {
    expect(add_window_rules([], [W.notes])).toEqual([
      { title: W.notes.title, hwnd: 1, process: 'notepad.exe', PID: 10, path: NOTEPAD, include_untitled: false, include_background: false },
    ]);
  });

  it.each([
    ['a path in another letter case is one rule', [], [W.notes, W.notesUpper], [[NOTEPAD, false]], 0],
    ['no path gives a rule by name, names in any case are one', [], [W.noPath, W.noPathTwin], [['', true]], 0],
    ['unidentified windows are counted, the others added', [], [W.nothing, W.notes, W.nothing], [[NOTEPAD, false]], 2],
    ['a window with a path but no name', [], [W.pathOnly], [['D:\\tools\\tool.exe', false]], 0],
    [
      'an existing rule by path blocks it',
      [{ process: 'x', path: 'c:\\windows\\NOTEPAD.exe', by_name: false, include_untitled: true, include_background: false }],
      [W.notes],
      [['c:\\windows\\NOTEPAD.exe', false]],
      0,
    ],
    [
      'an existing regex rule blocks nothing',
      [{ process: '', path: NOTEPAD, regex: '.*', by_name: false, include_untitled: false, include_background: false }],
      [W.notes],
      [
        [NOTEPAD, false],
        [NOTEPAD, false],
      ],
      0,
    ],
  ] as const)('process rules: %s', (_name, rules, windows, expected, unidentified) => {
    const out = add_process_rules(rules as unknown as ProcessRule[], windows);
    expect(out.rules.map((r) => [r.path, r.by_name])).toEqual(expected);
    expect(out.unidentified).toBe(unidentified);
  });

  it.each([
    ['one entry per name in any case', [], [W.notes, W.notesUpper, W.noPath], ['notepad.exe', 'game.exe'], 0],
    ['a path without a name is skipped, not counted', [], [W.pathOnly], [], 0],
    ['unidentified windows are counted', [], [W.nothing], [], 1],
    ['the default explorer entry blocks Explorer', [{ process: 'Explorer.EXE', path: '', by_name: true }], [win(20, 'x', 'explorer.exe', 'C:\\Windows\\explorer.exe')], ['Explorer.EXE'], 0],
  ] as const)('whitelist: %s', (_name, rules, windows, names, unidentified) => {
    const out = add_whitelist_entries(rules as unknown as WhitelistRule[], windows);
    expect(out.rules.map((r) => r.process)).toEqual(names);
    expect(out.unidentified).toBe(unidentified);
    for (const entry of out.rules.slice(rules.length)) {
      expect(entry).toMatchObject({ by_name: true, ignore_hide: false, ignore_freeze: false, ignore_mute: false });
    }
  });

  it.each([
    [{ process: 'A.exe', path: 'C:\\B.EXE', by_name: true }, 'a.exe'],
    [{ process: 'A.exe', path: 'C:\\B.EXE', by_name: false }, 'c:\\b.exe'],
    [{ process: 'A.exe', path: '', by_name: false }, ''],
    [{ process: '', path: 'C:\\B.EXE', by_name: true }, ''],
  ])('rule_key(%j) = %j', (rule, key) => {
    expect(rule_key(rule)).toBe(key);
  });

  it.each([
    ['a.b(c)', '.*a\\.b\\(c\\).*'],
    ['.*+?^${}()|[]\\', '.*\\.\\*\\+\\?\\^\\$\\{\\}\\(\\)\\|\\[\\]\\\\.*'],
    ['记事本 - 1', '.*记事本 - 1.*'],
  ])('regex_seed(%j)', (seed, pattern) => {
    expect(regex_seed(seed)).toBe(pattern);
    expect(new RegExp(pattern).test(`xx${seed}yy`)).toBe(true);
  });
});

describe('rule edits on the page', () => {
  let backend: StubBackend;
  const cfg = (): Config => settings_store.config as Config;

  beforeEach(() => {
    vi.useFakeTimers();
    reset_page();
    set_page_language('zh-CN');
    backend = new StubBackend();
    settings_store.config = default_config();
    settings_store.available = [W.notes, W.notesTwin, W.nothing, W.todo, W.noPath];
  });

  afterEach(() => {
    reset_page();
    vi.useRealTimers();
  });

  it('adds the ticked windows in list order, also those the search hides', () => {
    settings_store.search = 'game';
    add_selected_window_rules([5, 3, 1]);
    expect(cfg().window_rules.map((r: WindowRule) => r.hwnd)).toEqual([1, 3, 5]);
    expect(toast_state.visible).toBe(false);
  });

  it.each([
    ['window', add_selected_window_rules, '请先在左侧勾选要隐藏的窗口', 'window_rules'],
    ['process', add_selected_process_rules, '请先在左侧勾选要隐藏的进程', 'process_rules'],
    ['whitelist', add_selected_whitelist_entries, '请先在左侧勾选要加入白名单的进程', 'whitelist'],
  ] as const)('%s: nothing ticked is an error toast and no change', (_kind, add, message, key) => {
    const before = JSON.stringify(cfg()[key]);
    add([]);
    expect(toast_state).toMatchObject({ message, error: true, visible: true });
    expect(JSON.stringify(cfg()[key])).toBe(before);
  });

  it('counts the unidentified windows in an error toast after adding the others', () => {
    add_selected_process_rules([3, 4242, 7]);
    expect(cfg().process_rules.map((r: ProcessRule) => r.process)).toEqual(['notepad.exe']);
    expect(toast_state).toMatchObject({
      message: '已跳过 1 个查不到所属程序的窗口（多为反作弊保护），改用「窗口隐藏」即可',
      error: true,
    });
    add_selected_whitelist_entries([7]);
    expect(cfg().whitelist).toHaveLength(1);
    expect(toast_state.message).toMatch(/^已跳过 1 个/);
  });

  it.each([
    ['process', add_selected_process_rules, 'process_rules'],
    ['whitelist', add_selected_whitelist_entries, 'whitelist'],
  ] as const)('%s: only identifiable windows add without any toast', (_kind, add, key) => {
    const before = cfg()[key].length;
    add([1, 5]);
    expect(cfg()[key]).toHaveLength(before + 2);
    expect(toast_state.visible).toBe(false);
  });

  it('seeds regex rules from the first ticked window in list order, else from the language', async () => {
    add_regex_rule('window', [3, 1]);
    add_regex_rule('process', [5, 1]);
    add_regex_rule('whitelist', [7]);
    await set_page_language('en');
    add_regex_rule('window', []);
    add_regex_rule('process', [4242]);
    expect(cfg().window_rules).toEqual([
      { title: UNTITLED_MARKER, hwnd: 0, process: '', PID: 0, path: '', regex: '.*notes\\.txt - 记事本.*', include_untitled: false, include_background: false },
      { title: UNTITLED_MARKER, hwnd: 0, process: '', PID: 0, path: '', regex: '.*keyword.*', include_untitled: false, include_background: false },
    ]);
    expect(cfg().process_rules).toEqual([
      { process: '', path: '', regex: '.*notepad\\.exe.*', by_name: false, include_untitled: false, include_background: false },
      { process: '', path: '', regex: '.*program\\.exe.*', by_name: false, include_untitled: false, include_background: false },
    ]);
    expect(cfg().whitelist.at(-1)).toEqual({
      process: '',
      path: '',
      regex: '.*程序名\\.exe.*',
      by_name: true,
      ignore_hide: false,
      ignore_freeze: false,
      ignore_mute: false,
    });
    expect(toast_state.visible).toBe(false);
  });

  it('refresh: the list and a toast; a failure keeps the list and shows nothing', async () => {
    backend.handlers.list_windows = () => [W.todo];
    expect(await refresh_window_list()).toBe(true);
    expect(settings_store.available).toEqual([W.todo]);
    expect(toast_state).toMatchObject({ message: '窗口列表已刷新', error: false, visible: true });
    vi.advanceTimersByTime(3000);
    backend.handlers.list_windows = () => {
      throw new Error('denied');
    };
    expect(await refresh_window_list()).toBe(false);
    expect(settings_store.available).toEqual([W.todo]);
    expect(toast_state.visible).toBe(false);
  });

  it('icons: asks once per unknown path, keeps only PNG data URLs', async () => {
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    backend.handlers.window_icons = () => ({ [NOTEPAD]: png, 'C:\\b.exe': 'https://example.org/x.png', 'C:\\c.exe': 'data:image/svg+xml;base64,PHN2Zz4=' });
    await load_window_icons([W.notes, W.notesTwin, { path: 'C:\\b.exe' }, { path: 'C:\\c.exe' }, { path: 'C:\\d.exe' }, { path: '' }]);
    await settle();
    expect(backend.sent('window_icons').map((c) => c.args.paths)).toEqual([[NOTEPAD, 'C:\\b.exe', 'C:\\c.exe', 'C:\\d.exe']]);
    expect(settings_store.icons).toEqual({ [NOTEPAD]: png, 'C:\\b.exe': null, 'C:\\c.exe': null, 'C:\\d.exe': null });
    await load_window_icons([W.todo, { path: 'C:\\b.exe' }]);
    expect(backend.sent('window_icons')).toHaveLength(1);
  });
});
