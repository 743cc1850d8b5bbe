import { afterEach, describe, expect, it, vi } from 'vitest';
import { computed } from 'vue';
import {
  language_names,
  normalise_page_language,
  page_language,
  page_languages,
  resolve_page_language,
  set_page_language,
  load_text_table,
  translate,
} from '../../src/texts';

afterEach(() => {
  set_page_language('zh-CN');
  vi.unstubAllGlobals();
});

describe('language resolution', () => {
  it.each([
    ['auto', 'zh-HK', 'zh-TW'],
    ['auto', 'zh-SG', 'zh-CN'],
    ['auto', 'en-GB', 'en'],
    ['auto', 'ja-JP', 'zh-CN'],
    ['auto', 'zh-Hant', 'zh-TW'],
    ['auto', 'zh-Hans-HK', 'zh-TW'],
    ['auto', 'zh-MO', 'zh-TW'],
    ['auto', 'zh', 'zh-CN'],
    ['auto', '', 'zh-CN'],
    [' AUTO ', 'en-US', 'en'],
    ['zh_Hant_TW', 'en-US', 'zh-TW'],
    ['zh-TW', 'en-US', 'zh-TW'],
    ['en_US', 'zh-CN', 'en'],
    ['EN', 'zh-CN', 'en'],
    ['zh-CN', 'en-US', 'zh-CN'],
    ['fr', 'en-US', 'en'],
    ['fr', 'de-DE', 'zh-CN'],
    ['', 'zh-TW', 'zh-TW'],
    [null, 'en', 'en'],
    [undefined, undefined, 'zh-CN'],
    [42, 'en', 'en'],
  ])('setting %j with browser %j gives %s', (setting, browser, expected) => {
    expect(resolve_page_language(setting, browser)).toBe(expected);
  });

  it.each([
    ['', null],
    ['   ', null],
    ['-_-', null],
    ['de', null],
    ['english', null],
    ['  zh__hant  ', 'zh-TW'],
    ['ZH-tw', 'zh-TW'],
    ['zh-Hans-CN', 'zh-CN'],
    ['en-Latn-US', 'en'],
  ])('normalises %j to %s', (tag, expected) => {
    expect(normalise_page_language(tag)).toBe(expected);
  });

  it('reads the web view language at each resolution', async () => {
    vi.stubGlobal('navigator', { language: 'zh-HK' });
    expect(await set_page_language('auto')).toBe('zh-TW');
    vi.stubGlobal('navigator', { language: 'en-GB' });
    expect(await set_page_language('auto')).toBe('en');
    expect(page_language()).toBe('en');
  });

  it('marks the document root with the language in effect', async () => {
    const root = { lang: 'zh-CN' };
    vi.stubGlobal('document', { documentElement: root });
    await set_page_language('auto', 'zh-TW');
    expect(root.lang).toBe('zh-TW');
    await set_page_language('en', 'zh-TW');
    expect(root.lang).toBe('en');
  });

  it('names the three languages the same way in every language, in list order', () => {
    expect(page_languages).toEqual(['zh-CN', 'en', 'zh-TW']);
    expect(language_names).toEqual({ 'zh-CN': '简体中文', en: 'English', 'zh-TW': '繁體中文' });
  });
});

describe('translate', () => {
  it('starts in Simplified Chinese', async () => {
    vi.resetModules();
    const fresh = await import('../../src/texts');
    expect(fresh.page_language()).toBe('zh-CN');
    expect(fresh.translate('status.coreRunning')).toBe('核心运行中');
  });

  it('fills placeholders from the values record and leaves the others', () => {
    expect(translate('state.coreQuitFailed', { err: '管道不可用' })).toBe('退出核心失败：管道不可用');
    expect(translate('state.coreQuitFailed')).toBe('退出核心失败：{err}');
    expect(translate('broadRegex.hits', { hits: 150 })).toBe('命中 150/{total}');
    expect(translate('broadRegex.hits', { hits: 0, total: 200 })).toBe('命中 0/200');
    expect(translate('restore.actionFailed', { action: '冻结进程', err: 'x' })).toBe('冻结进程失败：x');
  });

  it('shows an error value through its message', () => {
    expect(translate('state.detectFailed', { err: new Error('拒绝访问') })).toBe('检测失败：拒绝访问');
  });

  it('fills every occurrence in one pass, never inside a filled value', async () => {
    await set_page_language('en');
    expect(translate('broadRegex.hits', { hits: '{total}', total: 200 })).toBe('matched {total}/200');
  });

  it('takes only the record own values', () => {
    const values = Object.create({ err: 'inherited' }) as Record<string, unknown>;
    expect(translate('state.detectFailed', values)).toBe('检测失败：{err}');
    expect(translate('state.detectFailed', { toString: 'x' })).toBe('检测失败：{err}');
  });

  it('falls back to zh-CN for a row the language lacks, then to the key', async () => {
    await set_page_language('en');
    const en = (await load_text_table('en')) as Record<string, string>;
    const kept = en['tab.binding'];
    delete en['tab.binding'];
    try {
      expect(translate('tab.binding')).toBe('窗口绑定');
    } finally {
      en['tab.binding'] = kept;
    }
    expect(translate('tab.binding')).toBe('Windows');
    expect(translate('no.suchKey')).toBe('no.suchKey');
    expect(translate('no.suchKey', { err: 'x' })).toBe('no.suchKey');
    expect(translate('toString')).toBe('toString');
  });

  it('switches every text when the language changes, for whatever reads it reactively', async () => {
    const label = computed(() => translate('status.saved'));
    const failure = computed(() => translate('state.saveFailed'));
    expect(label.value).toBe('已保存');
    await set_page_language('en');
    expect(label.value).toBe('Saved');
    expect(failure.value).toBe('Could not save the configuration — your changes may not have been written to disk.');
    await set_page_language('auto', 'zh-HK');
    expect(label.value).toBe('已儲存');
  });
});

describe('tables fetched on demand', () => {
  type Texts = typeof import('../../src/texts');
  // A fresh texts module whose English and Traditional Chinese tables arrive
  // only when the test lets them (or fail when it says so).
  async function held_tables() {
    vi.resetModules();
    const gates = new Map<string, { open: () => void; fail: (error: Error) => void; fetched: number }>();
    for (const name of ['en', 'zh-TW']) {
      let open!: () => void;
      let fail!: (error: Error) => void;
      const gate = new Promise<void>((resolve, reject) => {
        open = resolve;
        fail = reject;
      });
      const entry = { open, fail, fetched: 0 };
      gates.set(name, entry);
      vi.doMock(`../../src/texts/${name}`, async (original) => {
        entry.fetched++;
        await gate;
        return original();
      });
    }
    const texts: Texts = await import('../../src/texts');
    return { texts, gates };
  }
  const turns = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };

  afterEach(() => {
    vi.doUnmock('../../src/texts/en');
    vi.doUnmock('../../src/texts/zh-TW');
    vi.resetModules();
  });

  it('keeps every text and the document language until the new table is here, then switches at once', async () => {
    const root = { lang: 'zh-CN' };
    vi.stubGlobal('document', { documentElement: root });
    const { texts, gates } = await held_tables();
    const label = computed(() => texts.translate('status.saved'));
    expect(gates.get('en')!.fetched).toBe(0);
    const switched = texts.set_page_language('en');
    await turns();
    expect(gates.get('en')!.fetched).toBe(1);
    expect([texts.page_language(), root.lang, label.value]).toEqual(['zh-CN', 'zh-CN', '已保存']);
    gates.get('en')!.open();
    expect(await switched).toBe('en');
    expect([texts.page_language(), root.lang, label.value]).toEqual(['en', 'en', 'Saved']);
    // Here now: back and forth without waiting, and no second fetch.
    void texts.set_page_language('zh-CN');
    expect(label.value).toBe('已保存');
    void texts.set_page_language('en');
    expect(label.value).toBe('Saved');
    expect(gates.get('en')!.fetched).toBe(1);
    expect(gates.get('zh-TW')!.fetched).toBe(0);
  });

  it('the latest switch wins when an earlier table arrives after it', async () => {
    const { texts, gates } = await held_tables();
    const first = texts.set_page_language('en');
    const second = texts.set_page_language('zh-TW');
    gates.get('zh-TW')!.open();
    expect(await second).toBe('zh-TW');
    gates.get('en')!.open();
    expect(await first).toBe('zh-TW');
    expect(texts.translate('status.saved')).toBe('已儲存');
    // A switch back to a language already here also outranks one still coming.
    const { texts: again, gates: held } = await held_tables();
    const coming = again.set_page_language('zh-TW');
    await again.set_page_language('zh-CN');
    held.get('zh-TW')!.open();
    expect(await coming).toBe('zh-CN');
    expect(again.translate('status.saved')).toBe('已保存');
  });

  it('a table that cannot be fetched leaves the page in its language', async () => {
    const { texts, gates } = await held_tables();
    const switching = texts.set_page_language('en');
    gates.get('en')!.fail(new Error('fetch failed'));
    await expect(switching).rejects.toThrow();
    expect(texts.page_language()).toBe('zh-CN');
    expect(texts.translate('status.saved')).toBe('已保存');
  });
});
