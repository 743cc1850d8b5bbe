import { afterEach, describe, expect, it, vi } from 'vitest';
import { open_link, privacy_url } from '../../src/links';
import { toast_state } from '../../src/store/state';
import { load_text_table, page_languages } from '../../src/texts';
import { reset_page, settle, StubBackend } from './store/stub_backend';

afterEach(() => {
  reset_page();
  vi.useRealTimers();
});

describe('outside links', () => {
  it.each([
    ['zh-CN', 'https://veilmark.app/privacy'],
    ['en', 'https://veilmark.app/en/privacy'],
    ['zh-TW', 'https://veilmark.app/zh-tw/privacy'],
    ['fr', 'https://veilmark.app/privacy'],
  ])('privacy statement for %s: %s', (language, url) => {
    expect(privacy_url(language)).toBe(url);
  });

  it('the tray-icon help page is a https address in every language', async () => {
    for (const language of page_languages) {
      expect((await load_text_table(language))['hide.helpOtherIconsUrl']).toMatch(/^https:\/\/\S+$/);
    }
  });

  it('a refused link shows the error toast with the native text', async () => {
    vi.useFakeTimers();
    const backend = new StubBackend({
      open_external: (args) => {
        if (args.url !== 'ms-settings:taskbar') throw new Error('只允许打开 https/mailto/ms-settings 链接');
        return null;
      },
    });
    await open_link('ms-settings:taskbar');
    await settle();
    expect(toast_state.visible).toBe(false);
    await open_link('http://example.org');
    expect(backend.sent('open_external').map((c) => c.args.url)).toEqual(['ms-settings:taskbar', 'http://example.org']);
    expect(toast_state).toMatchObject({ message: '打开链接失败：只允许打开 https/mailto/ms-settings 链接', error: true });
  });

  it('a scheme in capitals goes to the program in lower case, the rest as it was', async () => {
    const backend = new StubBackend({ open_external: () => null });
    for (const url of ['HTTPS://Example.ORG/A', 'MailTo:A@B.example', 'MS-SETTINGS:taskbar', 'https://x.example/B']) await open_link(url);
    expect(backend.sent('open_external').map((c) => c.args.url)).toEqual([
      'https://Example.ORG/A',
      'mailto:A@B.example',
      'ms-settings:taskbar',
      'https://x.example/B',
    ]);
  });
});
