import { afterEach, describe, expect, it, vi } from 'vitest';
import { build_search_index, search_index, search_settings, score_entry } from '../../../src/search/search_index';
import { find_target, flash, FLASH_MS } from '../../../src/search/jump';
import { set_page_language } from '../../../src/texts';

afterEach(() => {
  set_page_language('zh-CN', 'zh-CN');
  vi.useRealTimers();
});

const GROUPS = [
  'hotkeys.keyboardCard', 'hotkeys.mouseCard', 'hotkeys.cornerCard', 'hotkeys.idleCard', 'tray.card', 'hide.generalCard',
  'hide.supportCard', 'power.statsCard', 'power.efficiencyCard', 'power.scopeCard', 'power.freezeCard', 'power.memoryCard',
  'options.startupCard', 'options.logCard', 'options.languageCard', 'options.privacyCard', 'options.toolsCard',
  'about.updateCard', 'about.announceCard', 'about.feedbackCard', 'about.licenseCard',
];
const SETTINGS = [
  'hotkeys.clickRestore', 'hotkeys.multiClickWindow', 'hotkeys.fastOnly', 'hotkeys.cornerRestore', 'hotkeys.autoHide',
  'hotkeys.idleTime', 'notify.onStart', 'notify.onQuit', 'notify.onAutostart', 'notify.onHide', 'notify.onShow',
  'notify.onRecoveryMismatch', 'tray.enabled', 'tray.left', 'tray.double', 'tray.right', 'tray.tooltip', 'tray.badges',
  'tray.notify', 'hide.muteAfterHide', 'hide.hideCurrent', 'hide.hideIcon', 'hide.hideConfig', 'hide.sendPause',
  'hide.resumeMedia', 'hide.minimizeBeforeHide', 'power.statsFreeze', 'power.statsEfficiency', 'power.statsDuration',
  'power.statsMemory', 'power.statsEnergy', 'power.efficiencyAfterHide', 'power.scope', 'power.scopeFreeze',
  'power.scopeEfficiency', 'power.freezeAfterHide', 'power.enhancedFreeze', 'power.pssuspend', 'power.trimMemory',
  'options.autostart', 'options.autostartAdmin', 'options.corePrivilege', 'options.logRetention', 'options.logLevel',
  'options.language', 'options.analytics', 'options.privacyPolicy', 'options.restoreTool', 'about.checkUpdate',
  'about.includePreview', 'about.forwardToIssue',
];

describe('search index', () => {
  it('the page table gives 7 pages, 21 groups and 51 settings in table order', () => {
    const entries = search_index();
    expect(entries).toHaveLength(79);
    const of = (kind: string) => entries.filter((e) => e.kind === kind).map((e) => e.label);
    expect(of('page').sort()).toEqual(['tab.about', 'tab.binding', 'tab.hide', 'tab.hotkeys', 'tab.options', 'tab.power', 'tab.whitelist']);
    expect(of('group')).toEqual(GROUPS);
    expect(of('setting')).toEqual(SETTINGS);
    expect(entries.find((e) => e.label === 'notify.onHide')).toMatchObject({ tab: 'options', description: 'notify.onHideDesc' });
    expect(entries.find((e) => e.label === 'about.forwardToIssue')?.tab).toBe('about');
  });

  it.each([
    ['a key without a dot or with two dots', ['tab', 'power.scope.x', 'power.scope.xDesc'], []],
    ['an unknown area', ['misc.card', 'misc.thing', 'misc.thingDesc'], []],
    ['a setting needs its description key', ['power.freeze', 'power.trim', 'power.trimDesc'], [['setting', 'power.trim']]],
    ['names ending in Card are groups', ['tray.card', 'windowRules.someCard'], [['group', 'tray.card'], ['group', 'windowRules.someCard']]],
  ])('%s', (_name, keys, expected) => {
    expect(build_search_index(keys).map((e) => [e.kind, e.label])).toEqual(expected);
  });
});

describe('search_settings', () => {
  it.each([
    [0, 'page', 'x', 'x', 'y', 'z'],
    [11, 'group', 'x', 'xa', 'y', 'z'],
    [22, 'setting', 'x', 'axa', 'y', 'z'],
    [30, 'page', 'x', 'a', 'xx', 'x'],
    [42, 'setting', 'x', 'a', 'b', 'x'],
    [null, 'setting', 'x', 'a', 'b', 'c'],
  ])('score %s for %s', (score, kind, query, label, page, description) => {
    expect(score_entry(query, label, page, description, kind as 'page' | 'group' | 'setting')).toBe(score);
  });

  it('blank query gives nothing', () => {
    expect(search_settings('   ')).toEqual([]);
  });

  it('en "scope": the Scope group, then the Scope setting, then the rest', async () => {
    await set_page_language('en', 'en');
    const results = search_settings('  SCOPE ');
    expect(results.slice(0, 2).map((r) => [r.entry.label, r.score, r.entry.tab])).toEqual([
      ['power.scopeCard', 1, 'power'],
      ['power.scope', 2, 'power'],
    ]);
    expect(results.slice(2).every((r) => r.score > 2)).toBe(true);
    expect(results.map((r) => r.score)).toEqual([...results.map((r) => r.score)].sort((a, b) => a - b));
  });

  it('zh "能效": its page first, then every power entry through the page name, at most 8', () => {
    set_page_language('zh-CN', 'zh-CN');
    const results = search_settings('能效');
    expect(results[0]).toMatchObject({ score: 10, label: '能效控制' });
    expect(results[0].entry.kind).toBe('page');
    expect(results).toHaveLength(8);
    for (const r of results.slice(1)) {
      expect(r.entry.tab).toBe('power');
      if (!r.label.includes('能效')) expect(r.score).toBe(30 + (r.entry.kind === 'group' ? 1 : 2));
    }
    expect(search_settings('能效', 100).length).toBeGreaterThan(8);
  });

  it('the same query finds entries by their new wording after a language change', async () => {
    await set_page_language('zh-CN', 'zh-CN');
    expect(search_settings('scope')).toEqual([]);
    await set_page_language('en', 'en');
    expect(search_settings('scope').length).toBeGreaterThan(0);
  });
});

describe('jump targets', () => {
  // A minimal stand-in for the DOM: attribute values are compared, never parsed.
  function element(attrs: Record<string, string>) {
    const classes = new Set<string>();
    return {
      getAttribute: (name: string) => attrs[name] ?? null,
      classList: {
        add: (c: string) => classes.add(c),
        remove: (c: string) => classes.delete(c),
        contains: (c: string) => classes.has(c),
      },
      offsetWidth: 1,
    };
  }

  it('a label full of selector syntax is found by value', () => {
    const tricky = 'a"] , *[x="';
    const wanted = element({ 'data-setting': tricky });
    const root = {
      querySelectorAll: (selector: string) => {
        expect(selector).toBe('[data-setting]');
        return [element({ 'data-setting': 'other' }), wanted];
      },
    };
    expect(find_target(root as unknown as ParentNode, 'data-setting', tricky)).toBe(wanted);
    expect(find_target(root as unknown as ParentNode, 'data-setting', 'missing')).toBeNull();
  });

  it('a flash lasts 1600 ms and a new one stops the old', () => {
    vi.useFakeTimers();
    const a = element({});
    const b = element({});
    flash(a as unknown as Element);
    expect(a.classList.contains('search-hit')).toBe(true);
    flash(b as unknown as Element);
    expect(a.classList.contains('search-hit')).toBe(false);
    vi.advanceTimersByTime(FLASH_MS - 1);
    expect(b.classList.contains('search-hit')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(b.classList.contains('search-hit')).toBe(false);
  });
});
