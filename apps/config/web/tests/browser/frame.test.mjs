// The window frame the page draws: navigation pane, theme, resize strips,
// the title bar's drag and double-click; and the screenshots of the window in
// each language and theme.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { defaultConfig } from './fake_server.mjs';
import { VIEWPORT, launchBrowser, openPage, settle, startupDone, tip, until } from './harness.mjs';

const EXPAND = '展开导航';
const COLLAPSE = '折叠导航';

async function navCollapsed(page) {
  if (await tip(page, EXPAND).first().isVisible()) return true;
  if (await tip(page, COLLAPSE).first().isVisible()) return false;
  return null;
}

describe('window frame', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('collapses the navigation below 820 px until the user chooses', async () => {
    for (const [width, collapsed] of [
      [819, true],
      [820, false],
    ]) {
      const s = await openPage(browser, { viewport: { width, height: 760 } });
      try {
        await startupDone(s.fake);
        await until(`the navigation at ${width} px`, async () => (await navCollapsed(s.page)) !== null);
        assert.equal(await navCollapsed(s.page), collapsed, `${width} px`);
        if (width === 820) {
          // Narrowed, the pane follows the width; once the user expanded it,
          // it stays expanded however narrow the window gets.
          await s.page.setViewportSize({ width: 700, height: 760 });
          await until('collapsed at 700 px', async () => (await navCollapsed(s.page)) === true);
          await tip(s.page, EXPAND).first().click();
          await until('expanded by the user', async () => (await navCollapsed(s.page)) === false);
          await s.page.setViewportSize({ width: 640, height: 760 });
          await settle();
          assert.equal(await navCollapsed(s.page), false, 'the user\'s choice holds');
        }
      } finally {
        await s.close();
      }
    }
  });

  it('cycles the theme auto → light → dark → auto, keeps it across a reload and tells the window', async () => {
    const s = await openPage(browser);
    try {
      const { page, fake } = s;
      await startupDone(fake);
      const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
      const stored = () => page.evaluate(() => localStorage.getItem('veilmark-theme'));
      const lastSetTheme = () => fake.windowOps().filter((c) => c.name === 'set_theme').at(-1)?.args.theme;
      await tip(page, '主题：跟随系统').first().waitFor({ timeout: 5000 });
      assert.equal(await theme(), 'light');
      await tip(page, '主题：跟随系统').first().click();
      await tip(page, '主题：浅色').first().waitFor({ timeout: 3000 });
      assert.equal(await stored(), 'light');
      await tip(page, '主题：浅色').first().click();
      await tip(page, '主题：深色').first().waitFor({ timeout: 3000 });
      assert.equal(await stored(), 'dark');
      assert.equal(await theme(), 'dark');
      await until('set_theme dark', () => lastSetTheme() === 'dark');

      await page.reload();
      await tip(page, '主题：深色').first().waitFor({ timeout: 5000 });
      assert.equal(await theme(), 'dark', 'kept across the reload');
      await tip(page, '主题：深色').first().click();
      await tip(page, '主题：跟随系统').first().waitFor({ timeout: 3000 });
      assert.equal(await stored(), 'auto');
      assert.equal(await theme(), 'light', 'auto follows the system (light here)');
      await until('set_theme light', () => lastSetTheme() === 'light');
    } finally {
      await s.close();
    }
  });

  it('reads a stored theme it does not know as auto, and auto follows a dark system', async () => {
    const s = await openPage(browser, { storage: { 'veilmark-theme': 'blue' }, colorScheme: 'dark' });
    try {
      await startupDone(s.fake);
      await tip(s.page, '主题：跟随系统').first().waitFor({ timeout: 5000 });
      assert.equal(await s.page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    } finally {
      await s.close();
    }
  });

  it('resizes from each edge and corner strip, and has no strips while maximised', async () => {
    const s = await openPage(browser);
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await settle(200);
      const { width: w, height: h } = VIEWPORT;
      const spots = [
        ['North', w / 2, 2],
        ['South', w / 2, h - 2],
        ['West', 2, h / 2],
        ['East', w - 2, h / 2],
        ['NorthWest', 3, 3],
        ['NorthEast', w - 3, 3],
        ['SouthWest', 3, h - 3],
        ['SouthEast', w - 3, h - 3],
      ];
      const resizes = () => fake.windowOps().filter((c) => c.name === 'start_resize_dragging');
      for (const [direction, x, y] of spots) {
        const before = resizes().length;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
        await until(`a resize drag ${direction}`, () => resizes().length > before, 3000);
        assert.deepEqual(resizes().slice(before).map((c) => c.args), [{ direction }]);
      }

      await tip(page, '最大化').first().click();
      await tip(page, '还原').first().waitFor({ timeout: 3000 });
      assert.equal(fake.maximized, true);
      const before = resizes().length;
      for (const [, x, y] of spots) {
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
      }
      await settle(300);
      assert.equal(resizes().length, before, 'no strips while maximised');
      await tip(page, '还原').first().click();
      await tip(page, '最大化').first().waitFor({ timeout: 3000 });
      await page.mouse.move(2, h / 2);
      await page.mouse.down();
      await page.mouse.up();
      await until('strips back after restoring', () => resizes().length > before, 3000);
    } finally {
      await s.close();
    }
  });

  it('starts a window drag after 4 px on the bar, never from a button; a double-click on the bar toggles maximise', async () => {
    const s = await openPage(browser);
    try {
      const { page, fake } = s;
      await startupDone(fake);
      const drags = () => fake.windowOps().filter((c) => c.name === 'start_dragging').length;
      const toggles = () => fake.windowOps().filter((c) => c.name === 'toggle_maximize').length;
      const name = page.getByText('Veilmark', { exact: true }).first();
      const box = await name.boundingBox();
      assert.ok(box, 'the product name in the title bar');
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 2, y + 1);
      await page.mouse.up();
      await settle(200);
      assert.equal(drags(), 0, 'a short move is a click');

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 3, y);
      await page.mouse.move(x + 6, y + 2);
      await page.mouse.move(x + 20, y + 4);
      await page.mouse.up();
      await until('start_dragging', () => drags() === 1, 3000);
      await settle(200);
      assert.equal(drags(), 1, 'one drag per press');

      const minimize = await tip(page, '最小化').first().boundingBox();
      await page.mouse.move(minimize.x + minimize.width / 2, minimize.y + minimize.height / 2);
      await page.mouse.down();
      await page.mouse.move(minimize.x - 30, minimize.y + 10, { steps: 4 });
      await page.mouse.up();
      await settle(200);
      assert.equal(drags(), 1, 'no drag from a window button');

      const t0 = toggles();
      await name.dblclick();
      await until('toggle_maximize', () => toggles() === t0 + 1, 3000);
      await settle(300);
      assert.equal(toggles(), t0 + 1, 'exactly one toggle per double-click');
    } finally {
      await s.close();
    }
  });

  it('looks like a finished window in each language and theme (screenshots)', async () => {
    for (const language of ['zh-CN', 'en', 'zh-TW']) {
      for (const colorScheme of ['light', 'dark']) {
        const config = defaultConfig();
        config.setting.language = language;
        const s = await openPage(browser, { colorScheme, answers: { load_config: { config, fallback: null, schema_note: null } } });
        try {
          await startupDone(s.fake);
          await settle(400);
          assert.equal(await s.page.evaluate(() => document.documentElement.dataset.theme), colorScheme);
          await s.screenshot(`window-${language}-${colorScheme}`);
        } finally {
          await s.close();
        }
      }
    }
  });
});
