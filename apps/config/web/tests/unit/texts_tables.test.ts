import { describe, expect, it } from 'vitest';
import { load_text_table, type PageLanguage } from '../../src/texts';

const text_tables = {
  'zh-CN': await load_text_table('zh-CN'),
  en: await load_text_table('en'),
  'zh-TW': await load_text_table('zh-TW'),
};

const zh_CN = text_tables['zh-CN'] as Record<string, string>;
const en = text_tables.en as Record<string, string>;
const zh_TW = text_tables['zh-TW'] as Record<string, string>;
const tables: Array<[PageLanguage, Record<string, string>]> = [
  ['zh-CN', zh_CN],
  ['en', en],
  ['zh-TW', zh_TW],
];
const keys = Object.keys(zh_CN);

// Areas in table order with their number of rows.
const areas: Array<[string, number]> = [
  ['app', 2], ['tab', 7], ['nav', 2], ['common', 14], ['search', 3], ['titlebar', 4],
  ['theme', 4], ['status', 17], ['binding', 7], ['windowList', 6], ['scope', 8],
  ['windowRules', 14], ['processRules', 14], ['whitelist', 12], ['broadRegex', 7],
  ['hotkeys', 29], ['recorder', 10], ['mouse', 10], ['corner', 13], ['notify', 24],
  ['tray', 20], ['hide', 20], ['power', 63], ['options', 39], ['about', 46],
  ['restore', 14], ['update', 11], ['announce', 3], ['consent', 16], ['dataNotice', 9],
  ['error', 12], ['state', 23], ['connection', 9],
];

// Every placeholder of the tables and the rows that carry it.
const placeholders: Record<string, string[]> = {
  action: ['restore.actionFailed'],
  corner: ['corner.reachFast', 'corner.reachNormal'],
  count: ['binding.processUnidentified'],
  date: ['power.statsSince'],
  detail: ['error.payloadDetail'],
  dir: ['dataNotice.reason', 'dataNotice.stored'],
  err: [
    'about.feedbackFailed', 'error.reportFailed', 'options.openLinkFailed', 'power.statsResetFailed',
    'restore.actionFailed', 'state.autostartFailed', 'state.coreQuitFailed', 'state.detectFailed',
    'state.openDirFailed', 'state.suspendFailed', 'status.openLogFailed', 'update.openDownloadFailed',
  ],
  hits: ['broadRegex.hits'],
  total: ['broadRegex.hits', 'broadRegex.lead'],
  message: ['error.payloadError'],
  method: ['options.autostartMethod'],
  n: ['about.starAria', 'about.stars', 'options.logDays', 'restore.frozen', 'restore.resumed'],
  part: ['mouse.clicksAria'],
  parts: ['scope.summaryWith'],
  reason: ['state.partialLoadFailed'],
  reasons: ['power.enhancedFreezeBlocked'],
  time: ['update.publishedAt'],
  title: ['windowList.searchPlaceholder'],
  trees: ['power.statsCo2Hint'],
  version: ['about.updateFound', 'about.version', 'update.current'],
};

function placeholder_names(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!).sort();
}

// The settings search builds its index from the zh-CN key order.
const search_tabs: Record<string, string> = {
  binding: 'binding', windowRules: 'binding', processRules: 'binding', whitelist: 'whitelist',
  hotkeys: 'hotkeys', hide: 'hide', power: 'power', notify: 'options', tray: 'options',
  options: 'options', about: 'about',
};
function search_entries(): Array<[string, string]> {
  const entries: Array<[string, string]> = [];
  for (const key of keys) {
    const parts = key.split('.');
    if (parts.length !== 2) continue;
    const [area, name] = parts as [string, string];
    if (area === 'tab') entries.push(['page', key]);
    else if (!(area in search_tabs)) continue;
    else if (name === 'card' || name.endsWith('Card')) entries.push(['group', key]);
    else if (`${key}Desc` in zh_CN) entries.push(['setting', key]);
  }
  return entries;
}

describe('text tables', () => {
  it('hold 492 rows in areas of the expected sizes, each area in one run', () => {
    expect(keys).toHaveLength(492);
    const runs: Array<[string, number]> = [];
    for (const key of keys) {
      const area = key.split('.')[0]!;
      const last = runs[runs.length - 1];
      if (last && last[0] === area) last[1] += 1;
      else runs.push([area, 1]);
    }
    expect(runs).toEqual(areas);
  });

  it('use dotted lower camel case keys, a third part only for the log levels', () => {
    for (const key of keys) {
      expect(key).toMatch(/^[a-z][a-zA-Z0-9]*\.[a-z][a-zA-Z0-9]*(\.[a-z]+)?$/);
    }
    expect(keys.filter((key) => key.split('.').length === 3)).toEqual([
      'options.logLevel.debug', 'options.logLevel.info', 'options.logLevel.warn', 'options.logLevel.error',
    ]);
  });

  it('have no row for the floating button', () => {
    expect(keys.filter((key) => /float/i.test(key))).toEqual([]);
  });

  it('index 79 search entries: 7 pages, the 21 groups and the 51 settings in table order', () => {
    const entries = search_entries();
    expect(entries.filter(([kind]) => kind === 'page').map(([, key]) => key)).toEqual([
      'tab.binding', 'tab.whitelist', 'tab.hotkeys', 'tab.hide', 'tab.power', 'tab.options', 'tab.about',
    ]);
    expect(entries.filter(([kind]) => kind === 'group').map(([, key]) => key)).toEqual([
      'hotkeys.keyboardCard', 'hotkeys.mouseCard', 'hotkeys.cornerCard', 'hotkeys.idleCard', 'tray.card',
      'hide.generalCard', 'hide.supportCard', 'power.statsCard', 'power.efficiencyCard', 'power.scopeCard',
      'power.freezeCard', 'power.memoryCard', 'options.startupCard', 'options.logCard', 'options.languageCard',
      'options.privacyCard', 'options.toolsCard', 'about.updateCard', 'about.announceCard',
      'about.feedbackCard', 'about.licenseCard',
    ]);
    expect(entries.filter(([kind]) => kind === 'setting').map(([, key]) => key)).toEqual([
      'hotkeys.clickRestore', 'hotkeys.multiClickWindow', 'hotkeys.fastOnly', 'hotkeys.cornerRestore',
      'hotkeys.autoHide', 'hotkeys.idleTime', 'notify.onStart', 'notify.onQuit', 'notify.onAutostart',
      'notify.onHide', 'notify.onShow', 'notify.onRecoveryMismatch', 'tray.enabled', 'tray.left',
      'tray.double', 'tray.right', 'tray.tooltip', 'tray.badges', 'tray.notify', 'hide.muteAfterHide',
      'hide.hideCurrent', 'hide.hideIcon', 'hide.hideConfig', 'hide.sendPause', 'hide.resumeMedia',
      'hide.minimizeBeforeHide', 'power.statsFreeze', 'power.statsEfficiency', 'power.statsDuration',
      'power.statsMemory', 'power.statsEnergy', 'power.efficiencyAfterHide', 'power.scope',
      'power.scopeFreeze', 'power.scopeEfficiency', 'power.freezeAfterHide', 'power.enhancedFreeze',
      'power.pssuspend', 'power.trimMemory', 'options.autostart', 'options.autostartAdmin',
      'options.corePrivilege', 'options.logRetention', 'options.logLevel', 'options.language',
      'options.analytics', 'options.privacyPolicy', 'options.restoreTool', 'about.checkUpdate',
      'about.includePreview', 'about.forwardToIssue',
    ]);
    expect(entries).toHaveLength(79);
  });

  it.each(tables)('%s labels no two groups and no two settings alike (the search jumps by label)', (_language, table) => {
    for (const kind of ['group', 'setting']) {
      const labels = search_entries()
        .filter(([k]) => k === kind)
        .map(([, key]) => table[key]!);
      expect(new Set(labels).size, kind).toBe(labels.length);
    }
  });

  it.each(tables)('%s has the zh-CN keys in the zh-CN order', (_language, table) => {
    expect(Object.keys(table)).toEqual(keys);
  });

  it.each(tables)('%s has no empty or padded text', (_language, table) => {
    for (const [key, text] of Object.entries(table)) {
      expect(text.trim(), key).not.toBe('');
      expect(text, key).toBe(key === 'about.updateForcedSuffix' ? text.trimEnd() : text.trim());
    }
    expect(en['about.updateForcedSuffix']).toBe(' (required update)');
  });

  it.each(tables)('%s breaks a line only in the feedback placeholder', (_language, table) => {
    const broken = Object.keys(table).filter((key) => /[\r\n]/.test(table[key]!));
    expect(broken).toEqual(['about.feedbackPlaceholder']);
  });

  it.each(tables)('%s carries exactly the placeholders of each row', (_language, table) => {
    const expected = new Map<string, string[]>();
    for (const [name, rows] of Object.entries(placeholders)) {
      for (const key of rows) expected.set(key, [...(expected.get(key) ?? []), name].sort());
    }
    for (const key of keys) {
      expect(placeholder_names(table[key]!), key).toEqual(expected.get(key) ?? []);
    }
  });

  it('en holds no Chinese, Japanese or Korean characters', () => {
    const cjk = /[\u2e80-\u2fff\u3000-\u303f\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/;
    expect(Object.keys(en).filter((key) => cjk.test(en[key]!))).toEqual([]);
  });

  it('zh-TW is Traditional Chinese, not a copy of zh-CN', () => {
    const same = keys.filter((key) => zh_TW[key] === zh_CN[key]);
    expect(same.length).toBeLessThan(keys.length / 4);
    // Characters that only Simplified Chinese writes this way.
    const simplified = /[设进热键标显隐启动关开载览错误时为这个们务图确认择单击项录号户网统计级语说应该对实现报杂释态结执删储简检测钩闲组输编辑区样内]/;
    expect(keys.filter((key) => simplified.test(zh_TW[key]!))).toEqual([]);
    const traditional = /[設進熱鍵標顯隱啟動關開載覽錯誤時為這個們務圖確認擇單擊項錄號戶網統計級語說應該對實現報雜釋態結執刪儲簡檢測鉤閒組輸編輯區樣內視]/;
    expect(keys.filter((key) => traditional.test(zh_CN[key]!))).toEqual([]);
  });

  it('zh-TW says 程序 for a process, 程式 for a program and 視窗 for a window', () => {
    expect(zh_TW['processRules.title']).toBe('程序隱藏');
    expect(zh_TW['restore.freezeProcesses']).toBe('凍結程序');
    expect(zh_TW['power.openProgramDir']).toBe('開啟程式資料夾');
    for (const key of keys) {
      if (zh_CN[key]!.includes('进程')) expect(zh_TW[key], key).toMatch(/程序/);
      if (zh_CN[key]!.includes('窗口')) expect(zh_TW[key], key).toMatch(/視窗/);
    }
  });

  it.each([
    ['hotkeys.interceptShort', '不传递', "Don't pass through", '不傳遞'],
    ['hide.sendPause', '同时暂停播放', 'Pause playback as well', '同時暫停播放'],
    ['power.freezeAfterHide', '隐藏窗口时冻结进程', 'Freeze processes when hiding', '隱藏視窗時凍結程序'],
    ['power.efficiencyAfterHide', '隐藏窗口时启用效率模式', 'Enable efficiency mode when hiding', '隱藏視窗時啟用效率模式'],
    ['recorder.none', '无', 'None', '無'],
    ['options.autostart', '开机自启', 'Start with Windows', '開機自動啟動'],
    ['hotkeys.hookShort', '低级键盘钩子', 'Low-level keyboard hook', '低階鍵盤掛鉤'],
    ['power.scopeCard', '作用范围', 'Scope', '作用範圍'],
    ['power.scope', '进程范围', 'Scope', '程序範圍'],
  ])('%s reads as other texts quote it', (key, zh, english, tw) => {
    expect([zh_CN[key], en[key], zh_TW[key]]).toEqual([zh, english, tw]);
  });

  it('a text that names another row quotes that row exactly', () => {
    const quotes: Array<[string, string, PageLanguage[]]> = [
      ['hotkeys.interceptModifierOnly', 'hotkeys.interceptShort', ['zh-CN', 'en', 'zh-TW']],
      ['hide.needPauseFirst', 'hide.sendPause', ['zh-CN', 'en', 'zh-TW']],
      ['power.needFreezeFirst', 'power.freezeAfterHide', ['zh-CN', 'en', 'zh-TW']],
      ['power.needEfficiencyFirst', 'power.efficiencyAfterHide', ['zh-CN', 'en', 'zh-TW']],
      ['options.needAutostartFirst', 'options.autostart', ['zh-CN', 'en', 'zh-TW']],
      ['broadRegex.saved', 'broadRegex.keep', ['zh-CN', 'en', 'zh-TW']],
      ['broadRegex.saved', 'broadRegex.dismiss', ['zh-CN', 'en', 'zh-TW']],
      ['recorder.hotkeyTaken', 'hotkeys.hookShort', ['zh-CN', 'zh-TW']],
      ['binding.processUnidentified', 'windowRules.title', ['zh-CN', 'zh-TW']],
    ];
    for (const [quoting, quoted, languages] of quotes) {
      for (const language of languages) {
        const table = text_tables[language] as Record<string, string>;
        const label = table[quoted]!;
        const wrapped = language === 'en' ? [`“${label}”`, `"${label}"`] : [`「${label}」`];
        expect(wrapped.some((form) => table[quoting]!.includes(form)), `${language} ${quoting}`).toBe(true);
      }
    }
  });

  it('holds an https help address per language, the Chinese page for both Chinese tables', () => {
    const urls = tables.map(([, table]) => table['hide.helpOtherIconsUrl']!);
    for (const url of urls) expect(new URL(url).protocol).toBe('https:');
    expect(urls[2]).toBe(urls[0]);
    expect(urls[1]).not.toBe(urls[0]);
  });
});
