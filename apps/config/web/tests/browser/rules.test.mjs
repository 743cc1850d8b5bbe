// The two rule tabs against the fake settings server: the drop-down's keys,
// rules from ticked windows (de-duplicated, with their toasts), the rule
// rows (status, selection, scope, removal), the whitelist's built-in rows
// and toggles, the broad mark, the icon cache and the refresh button; and
// the screenshots of both tabs.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { defaultConfig } from './fake_server.mjs';
import { launchBrowser, openPage, settle, startupDone, tip, until } from './harness.mjs';
import { PATHS, pngIcon, sampleAnswers, sampleConfig } from './rule_fixture.mjs';

const lastSaved = (fake) => fake.callsOf('save_config').at(-1)?.args.config;

/** Waits until a save carries what check() looks for in the saved configuration. */
const savedWhere = (fake, what, check) => fake.waitFor(what, () => {
  const config = lastSaved(fake);
  return config && check(config) ? config : null;
});

async function openTab(page, label) {
  await page.locator('nav').getByText(label, { exact: true }).first().click();
  await settle(200);
}

const windowRow = (page, title) => page.locator('.window-row', { hasText: title });
const editor = (page, aria) => page.locator(`section[aria-label="${aria}"]`);
const ruleRows = (section) => section.locator('.rule-row[data-row]');
const toastText = (page) => page.evaluate(() => document.querySelector('.toast')?.textContent?.trim() ?? '');

describe('rule tabs', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('drop-down: keys open, move, choose and close it; hover and click choose; the focus stays on it', async () => {
    const s = await openPage(browser, { answers: sampleAnswers() });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await openTab(page, '白名单');
      const select = editor(page, '白名单规则').locator('[role=combobox]').first();
      const state = async () => ({
        open: await select.getAttribute('aria-expanded'),
        active: await select.getAttribute('aria-activedescendant'),
        shown: (await select.innerText()).trim(),
        focused: await select.evaluate((el) => el === document.activeElement),
      });
      const options = page.locator('[role=listbox] [role=option]');
      const activeIndex = async () => {
        const id = await select.getAttribute('aria-activedescendant');
        if (!id) return -1;
        return options.evaluateAll((els, wanted) => els.findIndex((el) => el.id === wanted), id);
      };

      assert.deepEqual(await state(), { open: 'false', active: null, shown: '按名称', focused: false });
      await select.focus();
      await page.keyboard.press('ArrowDown');
      assert.equal((await state()).open, 'true');
      assert.equal(await activeIndex(), 1, 'opens on the chosen option');
      const listBox = await page.locator('[role=listbox]').boundingBox();
      const buttonBox = await select.boundingBox();
      assert.ok(listBox.width >= Math.max(120, buttonBox.width) - 10 - 1, `list ${listBox.width} px, button ${buttonBox.width} px`);
      assert.ok(listBox.y > buttonBox.y + buttonBox.height, 'the list opens under the button');
      for (const [key, index] of [
        ['ArrowDown', 1],
        ['ArrowUp', 0],
        ['ArrowUp', 0],
        ['End', 1],
        ['Home', 0],
      ]) {
        await page.keyboard.press(key);
        assert.equal(await activeIndex(), index, `after ${key}`);
      }
      await page.keyboard.press('Enter');
      assert.deepEqual(await state(), { open: 'false', active: null, shown: '按路径', focused: true });
      await savedWhere(fake, 'by_name false saved', (c) => c.whitelist[0].by_name === false);

      // Space opens, Escape closes without choosing, the focus stays.
      await page.keyboard.press(' ');
      assert.equal((await state()).open, 'true');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Escape');
      assert.deepEqual(await state(), { open: 'false', active: null, shown: '按路径', focused: true });
      // Tab closes and moves on.
      await page.keyboard.press('ArrowUp');
      assert.equal((await state()).open, 'true');
      await page.keyboard.press('Tab');
      const after = await state();
      assert.equal(after.open, 'false');
      assert.equal(after.focused, false, 'Tab moves the focus on');
      assert.equal(await options.count(), 0);

      // Pointer: a click opens, hovering makes an option active, a click chooses it.
      await select.click();
      assert.equal((await state()).open, 'true');
      await options.nth(1).hover();
      assert.equal(await activeIndex(), 1);
      await options.nth(1).click();
      assert.deepEqual(await state(), { open: 'false', active: null, shown: '按名称', focused: true });
      await savedWhere(fake, 'by_name true saved again', (c) => c.whitelist[0].by_name === true);
      // The regex entry's tag follows its basis.
      const regexRow = ruleRows(editor(page, '白名单规则')).nth(1);
      assert.equal(await regexRow.locator('.regex-field__tag').innerText(), '进程名正则');
      await regexRow.locator('[role=combobox]').click();
      await options.nth(0).click();
      assert.equal(await regexRow.locator('.regex-field__tag').innerText(), '路径正则');
      assert.equal(await regexRow.locator('.text-box__input').getAttribute('placeholder'), '匹配完整路径的正则表达式');
    } finally {
      await s.close();
    }
  });

  it('drop-down: disabled, it neither opens nor reacts to keys', async () => {
    const config = defaultConfig();
    config.setting.log_retention_days = 0; // logging off: the level cannot be chosen
    const s = await openPage(browser, { answers: { load_config: { config, fallback: null, schema_note: null } } });
    try {
      const { page } = s;
      await startupDone(s.fake);
      await openTab(page, '通用设置');
      const select = page.locator('[role=combobox][aria-label="日志级别"]');
      await select.waitFor({ timeout: 5000 });
      assert.equal(await select.isDisabled(), true);
      await select.click({ force: true });
      for (const key of ['ArrowDown', 'Enter', ' ', 'End']) {
        await select.evaluate((el, k) => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })), key);
      }
      await settle(200);
      assert.equal(await select.getAttribute('aria-expanded'), 'false');
      assert.equal(await page.locator('[role=listbox]').count(), 0);
    } finally {
      await s.close();
    }
  });

  it('adds ticked windows as rules without duplicates, with their toasts', async () => {
    const s = await openPage(browser, { answers: sampleAnswers() });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      const windowsEditor = editor(page, '窗口隐藏规则');
      const processEditor = editor(page, '进程隐藏规则');
      const addWindows = windowsEditor.locator('[title="把左侧勾选的窗口加入隐藏列表"]');
      const addProcesses = processEditor.locator('[title="把左侧勾选窗口所属的进程加入隐藏列表"]');

      await addWindows.click();
      await until('the pick-first toast', async () => (await toastText(page)) === '请先在左侧勾选要隐藏的窗口');
      assert.match(await page.locator('.toast').getAttribute('class'), /error/);

      // Ticked, then hidden by the search: still added. The live rule of
      // notes.txt covers it already.
      for (const title of ['notes.txt - 记事本', '受保护的游戏', 'todo.txt - 记事本']) await windowRow(page, title).click();
      await tip(page, '搜索').first().click();
      await page.locator('input[placeholder="在「当前打开的窗口」中搜索"]').fill('todo');
      await until('the search applies', async () => (await page.locator('.window-row').count()) === 1);
      assert.equal(await page.locator('.window-list__count').first().innerText(), '1');
      await addWindows.click();
      let config = await savedWhere(fake, 'two window rules added', (c) => c.window_rules.length === 6);
      assert.deepEqual(
        config.window_rules.slice(4).map((r) => [r.hwnd, r.title, r.process, r.path, 'regex' in r]),
        [
          [66021, 'todo.txt - 记事本', 'notepad.exe', PATHS.notepad, false],
          [66040, '受保护的游戏', '', '', false],
        ],
        'in list order',
      );
      assert.equal(await page.locator('.window-row.check-box--checked').count(), 0, 'the selection is cleared');

      // Once more with the same window: its handle is covered.
      await windowRow(page, 'todo.txt - 记事本').click();
      await addWindows.click();
      await settle(900);
      assert.equal(lastSaved(fake).window_rules.length, 6);

      // Closing the search box clears it.
      await tip(page, '搜索').first().click();
      await until('all windows again', async () => (await page.locator('.window-row').count()) === 6);

      // Process rules: two windows of one program → one rule; the window
      // without a program is counted in the toast.
      for (const title of ['notes.txt - 记事本', 'todo.txt - 记事本', '受保护的游戏', '微信', 'README.md - veilmark - Visual Studio Code']) {
        await windowRow(page, title).click();
      }
      await addProcesses.click();
      await until('the unidentified toast', async () => (await toastText(page)).startsWith('已跳过 1 个查不到所属程序的窗口'));
      config = await savedWhere(fake, 'process rules added', (c) => c.process_rules.length === 5);
      assert.deepEqual(
        config.process_rules.slice(3).map((r) => [r.process, r.path, r.by_name, r.include_untitled, r.include_background]),
        [
          ['notepad.exe', PATHS.notepad, false, false, false],
          ['WeChat.exe', PATHS.wechat, false, false, false],
        ],
        'Code.exe already has its rule',
      );

      await addProcesses.click();
      await until('the pick-processes toast', async () => (await toastText(page)) === '请先在左侧勾选要隐藏的进程');

      // Regex rules: seeded from the first ticked window in list order, escaped.
      await windowRow(page, '微信').click();
      await windowRow(page, 'todo.txt - 记事本').click();
      await windowsEditor.locator('[title="添加一条按窗口标题匹配的正则规则"]').click();
      await processEditor.locator('[title="添加一条按进程匹配的正则规则"]').click();
      config = await savedWhere(fake, 'regex rules added', (c) => c.window_rules.length === 7 && c.process_rules.length === 6);
      assert.deepEqual(config.window_rules[6], {
        title: '无标题窗口',
        hwnd: 0,
        process: '',
        PID: 0,
        path: '',
        regex: '.*todo\\.txt - 记事本.*',
        include_untitled: false,
        include_background: false,
      });
      assert.equal(config.process_rules[5].regex, '.*程序名\\.exe.*', 'the selection was cleared by the first regex rule');
      assert.equal(await ruleRows(windowsEditor).last().locator('.text-box__input').inputValue(), '.*todo\\.txt - 记事本.*');
    } finally {
      await s.close();
    }
  });

  it('rule rows: status, selection by box, click and keys, scope, removal', async () => {
    const s = await openPage(browser, { answers: sampleAnswers() });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      const windowsEditor = editor(page, '窗口隐藏规则');
      const rows = ruleRows(windowsEditor);
      await until('four window rules', async () => (await rows.count()) === 4);
      assert.equal(await rows.nth(0).locator('.rule-status--live').getAttribute('title'), '运行中');
      assert.equal((await rows.nth(1).locator('.rule-status').innerText()).trim(), '已重启·已追溯');
      assert.equal((await rows.nth(2).locator('.rule-status').innerText()).trim(), '未找到 / 已关闭');
      assert.equal(await rows.nth(3).locator('.rule-status').count(), 0, 'a regex row shows its pattern instead');
      assert.equal(await rows.nth(3).locator('.text-box__input').inputValue(), '.*报表.*');
      assert.equal(await rows.nth(0).locator('.rule-row__main').getAttribute('title'), PATHS.notepad);
      assert.equal(await rows.nth(0).locator('img').getAttribute('src'), pngIcon([40, 110, 200]));

      const remove = windowsEditor.locator('[title="删除选中的规则"]');
      assert.equal(await remove.isDisabled(), true, 'nothing selected');
      const selectedRows = () => windowsEditor.locator('.rule-row--selected').evaluateAll((els) => els.map((el) => Number(el.dataset.row)));

      // A click on the row's text selects it; a second click unselects it.
      await rows.nth(1).locator('.rule-row__main').click();
      assert.deepEqual(await selectedRows(), [1]);
      await rows.nth(1).locator('.rule-row__main').click();
      assert.deepEqual(await selectedRows(), []);
      // The regex field and the scope button are controls: no selection.
      await rows.nth(3).locator('.text-box__input').click();
      await rows.nth(3).locator('.scope-flyout__button').click();
      assert.deepEqual(await selectedRows(), []);
      // The scope pop-up: summary follows the boxes, the value is saved.
      const scope = page.locator('[role=dialog][aria-label="匹配范围"]');
      await scope.waitFor({ timeout: 3000 });
      assert.equal((await rows.nth(3).locator('.scope-flyout__button').innerText()).trim(), '可见 + 无标题');
      await scope.getByText('同时匹配后台（不可见）窗口').click();
      assert.deepEqual(await selectedRows(), [], 'a click in the pop-up selects nothing');
      assert.equal((await rows.nth(3).locator('.scope-flyout__button').innerText()).trim(), '可见 + 无标题 + 后台');
      await scope.getByText('同时匹配无标题窗口').click();
      await scope.getByText('同时匹配后台（不可见）窗口').click();
      assert.equal((await rows.nth(3).locator('.scope-flyout__button').innerText()).trim(), '仅可见窗口');
      await scope.getByText('同时匹配后台（不可见）窗口').click();
      await savedWhere(fake, 'the scope saved', (c) => c.window_rules[3].include_background === true && c.window_rules[3].include_untitled === false);
      await page.keyboard.press('Escape');
      await scope.waitFor({ state: 'detached', timeout: 3000 });

      // Enter and Space on the focused row; the check box.
      await rows.nth(0).focus();
      await page.keyboard.press('Enter');
      await rows.nth(2).focus();
      await page.keyboard.press(' ');
      await rows.nth(3).locator('.check-box').click();
      assert.deepEqual((await selectedRows()).sort(), [0, 2, 3]);
      await rows.nth(3).locator('.check-box').click();
      assert.deepEqual((await selectedRows()).sort(), [0, 2]);
      assert.equal(await remove.isDisabled(), false);
      await remove.click();
      const config = await savedWhere(fake, 'two rules removed', (c) => c.window_rules.length === 2);
      assert.deepEqual(config.window_rules.map((r) => r.title), ['微信', '无标题窗口']);
      assert.deepEqual(await selectedRows(), []);
      assert.equal(await remove.isDisabled(), true);
    } finally {
      await s.close();
    }
  });

  it('whitelist: locked built-in rows, the count, the toggles, entries by name, the empty text', async () => {
    const s = await openPage(browser, { answers: sampleAnswers() });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      await openTab(page, '白名单');
      const list = editor(page, '白名单规则');
      assert.equal(await list.locator('.rule-editor__count').innerText(), '3', 'two entries and one built-in row');
      const builtin = list.locator('[data-builtin="core"]');
      assert.equal(await builtin.locator('.rule-row__main').innerText(), 'Veilmark 核心');
      assert.equal(await builtin.locator('.rule-row__sub').innerText(), 'Veilmark.exe、core.exe');
      const locked = '内置保护：冻结 Veilmark 核心会让热键失效、已隐藏的窗口再也无法恢复，故不可关闭、不可删除。配置窗口不在此列，它被藏起来之后照常可冻结。';
      assert.equal(await builtin.locator('.whitelist-editor__lock').getAttribute('title'), locked);
      assert.equal(await builtin.locator('.rule-row__sub').getAttribute('title'), locked);
      assert.deepEqual(
        await builtin.locator('.mode-toggle').evaluateAll((els) => els.map((el) => [el.classList.contains('mode-toggle--on'), el.title])),
        [
          [false, '不隐藏：它的窗口不会被隐藏'],
          [true, locked],
          [false, '不静音：它不会被静音'],
        ],
      );
      assert.equal(await builtin.locator('input, button, [role=combobox]').count(), 0, 'nothing to edit');
      await builtin.click();
      assert.equal(await list.locator('.rule-row--selected').count(), 0, 'not selectable');

      // The toggles of a user's entry.
      const explorer = ruleRows(list).nth(0);
      await explorer.locator('[title="不静音：它不会被静音"]').click();
      await explorer.locator('[title="不隐藏：它的窗口不会被隐藏"]').click();
      assert.equal(await explorer.locator('[title="不静音：它不会被静音"]').getAttribute('aria-pressed'), 'true');
      await savedWhere(fake, 'toggles saved', (c) => c.whitelist[0].ignore_mute === true && c.whitelist[0].ignore_hide === false);
      assert.equal(await list.locator('.rule-row--selected').count(), 0, 'the toggles select nothing');

      // Entries by name, one per program; nothing ticked is an error toast.
      await list.locator('[title="把左侧勾选窗口所属的进程加入白名单"]').click();
      await until('the pick-first toast', async () => (await toastText(page)) === '请先在左侧勾选要加入白名单的进程');
      for (const title of ['notes.txt - 记事本', 'todo.txt - 记事本', '微信']) await windowRow(page, title).click();
      await list.locator('[title="把左侧勾选窗口所属的进程加入白名单"]').click();
      const config = await savedWhere(fake, 'entries added', (c) => c.whitelist.length === 4);
      assert.deepEqual(
        config.whitelist.slice(2).map((e) => [e.process, e.path, e.by_name, e.ignore_hide, e.ignore_freeze, e.ignore_mute]),
        [
          ['notepad.exe', PATHS.notepad, true, false, false, false],
          ['WeChat.exe', PATHS.wechat, true, false, false, false],
        ],
      );
      assert.equal(await list.locator('.rule-editor__count').innerText(), '5');
      assert.equal(await ruleRows(list).nth(2).locator('.rule-row__sub').innerText(), '任意目录');
      assert.equal(await page.locator('.rule-tab__intro').innerText(), '白名单里的进程可以免于隐藏、冻结或静音：每条规则右侧的三个开关分别决定它不被隐藏、不被冻结、不被静音。');
    } finally {
      await s.close();
    }

    for (const [builtins, empty] of [
      [[], true],
      [[{ key: 'core', names: ['Veilmark.exe'] }], false],
    ]) {
      const config = defaultConfig();
      config.whitelist = [];
      const e = await openPage(browser, { answers: { load_config: { config, fallback: null, schema_note: null }, whitelist_builtins: builtins } });
      try {
        await startupDone(e.fake);
        await openTab(e.page, '白名单');
        const list = editor(e.page, '白名单规则');
        await list.waitFor({ timeout: 5000 });
        assert.equal(await list.locator('.rule-editor__empty').count(), empty ? 1 : 0, `built-ins ${builtins.length}`);
        assert.equal(await list.locator('[data-builtin]').count(), builtins.length);
        assert.equal(await list.locator('.rule-editor__count').innerText(), String(builtins.length));
      } finally {
        await e.close();
      }
    }
  });

  it('marks a broad pattern after the breadth check; an empty pattern is not checked', async () => {
    const answers = sampleAnswers();
    answers.regex_breadth = (args) => args.patterns.map((p) => (p === '.*报表.*' ? 150 : p === '.*' ? 200 : 3));
    const s = await openPage(browser, { answers });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      const rows = ruleRows(editor(page, '窗口隐藏规则'));
      const field = rows.nth(3).locator('.text-box');
      assert.doesNotMatch(await field.getAttribute('class'), /invalid/);
      // An edit elsewhere starts a save, whose check finds the pattern broad.
      // Its answer waits until the new rule's pattern is emptied, so the
      // warning cannot cover the field first, however slow the machine.
      const breadth = fake.hold('regex_breadth');
      await windowRow(page, '微信').click();
      await editor(page, '窗口隐藏规则').locator('[title="添加一条按窗口标题匹配的正则规则"]').click();
      await rows.nth(4).locator('.text-box__input').fill('');
      breadth.release();
      const dialog = page.getByText('正则可能过宽', { exact: true });
      await dialog.waitFor({ timeout: 5000 });
      await page.getByRole('button', { name: '我知道了' }).click();
      await until('the broad mark', async () => /text-box--invalid/.test(await field.getAttribute('class')));
      assert.equal(await field.getAttribute('title'), '这条正则命中了超过一半的随机样本，可能过宽');
      assert.doesNotMatch(await rows.nth(4).locator('.text-box').getAttribute('class'), /invalid/);
      const checked = fake.callsOf('regex_breadth').flatMap((c) => c.args.patterns);
      assert.ok(!checked.includes(''), `the empty pattern is never sent: ${JSON.stringify(checked)}`);
      assert.equal(await rows.nth(4).locator('.regex-field__tag').count(), 1, 'an empty pattern still shows its field');
      await savedWhere(fake, 'the empty pattern saved', (c) => c.window_rules[4].regex === '');
    } finally {
      await s.close();
    }
  });

  it('window list: icons asked once per new path, only PNGs shown; filters; refresh', async () => {
    const answers = sampleAnswers();
    answers.window_icons = (args) => {
      const out = {};
      for (const path of args.paths) {
        if (path === PATHS.helper) out[path] = 'https://example.org/helper.png';
        else if (path === PATHS.wechat) out[path] = 'data:image/svg+xml;base64,PHN2Zy8+';
        else out[path] = pngIcon([120, 60, 160]);
      }
      return out;
    };
    const s = await openPage(browser, { answers });
    try {
      const { page, fake } = s;
      await startupDone(fake);
      const asked = await fake.waitForReply('window_icons');
      assert.deepEqual(new Set(asked.args.paths), new Set([
        PATHS.excel,
        PATHS.code,
        PATHS.notepad,
        PATHS.wechat,
        PATHS.helper,
        PATHS.explorer,
        'C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE',
      ]), 'windows and window and process rules, each path once, never whitelist entries');
      assert.equal(asked.args.paths.length, 7);
      await settle(200);
      const sources = await page.locator('img.process-icon').evaluateAll((els) => els.map((el) => el.getAttribute('src')));
      assert.ok(sources.length > 0 && sources.every((src) => src.startsWith('data:image/png;base64,')), 'only PNG data URLs');
      const wechatGroup = page.locator('.window-group', { hasText: 'WeChat.exe' });
      assert.equal(await wechatGroup.locator('img').count(), 0, 'a refused icon leaves the glyph');

      // Filters: background and untitled windows come in under their heading.
      assert.equal(await page.getByText('不可见的窗口').count(), 0);
      await tip(page, '更多选项').first().click();
      await page.getByText('后台进程', { exact: true }).click();
      await page.getByText('不可见的窗口').waitFor({ timeout: 3000 });
      const hidden = page.locator('.window-list__section');
      assert.equal(await hidden.locator('.window-list__count').innerText(), '1');
      assert.equal(await windowRow(page, 'Helper tray').count(), 1);
      await page.locator('.window-list__options').getByText('无标题窗口', { exact: true }).click();
      await until('the untitled window listed', async () => (await page.locator('.window-row').count()) === 8);
      assert.equal(await page.locator('.window-list__head .window-list__count').innerText(), '8');

      // Refresh: the list again, icons only for new paths, the toast, the selection cleared.
      await page.keyboard.press('Escape');
      await windowRow(page, '微信').click();
      const newPath = 'D:\\Tools\\new.exe';
      fake.answer({ list_windows: [...answers.list_windows, { title: 'New tool', hwnd: 77001, process: 'new.exe', PID: 7, path: newPath, visible: true }] });
      await tip(page, '刷新').first().click();
      await until('the refreshed toast', async () => (await toastText(page)) === '窗口列表已刷新');
      await fake.waitForReply('window_icons', 2);
      assert.deepEqual(fake.callsOf('window_icons')[1].args.paths, [newPath]);
      assert.equal(await windowRow(page, 'New tool').count(), 1);
      assert.equal(await page.locator('.window-row.check-box--checked').count(), 0);

      // A failing refresh keeps the list and the selection and says nothing.
      await page.waitForTimeout(2700);
      await windowRow(page, '微信').click();
      const ticked = () => page.locator('.window-row.check-box--checked').count();
      await until('微信 ticked', async () => (await ticked()) === 1);
      fake.answer({ list_windows: () => { throw new Error('拒绝访问'); } });
      const before = fake.callsOf('list_windows').length;
      await tip(page, '刷新').first().click();
      await fake.waitForReply('list_windows', before + 1);
      await settle(300);
      assert.equal(await page.locator('.toast').count(), 0, 'no toast');
      assert.equal(await windowRow(page, 'New tool').count(), 1);
      assert.equal(await ticked(), 1, 'the selection stays');
    } finally {
      await s.close();
    }
  });

  it('look like finished tabs in each language and theme (screenshots)', async () => {
    const labels = {
      'zh-CN': { bindingTab: '窗口绑定', windowRules: '窗口隐藏规则', whitelistTab: '白名单', whitelist: '白名单规则' },
      en: { bindingTab: 'Windows', windowRules: 'Window hiding rules', whitelistTab: 'Whitelist', whitelist: 'Whitelist rules' },
      'zh-TW': { bindingTab: '視窗綁定', windowRules: '視窗隱藏規則', whitelistTab: '白名單', whitelist: '白名單規則' },
    };
    // One page per language; the theme follows the system's scheme, switched in place.
    for (const [language, schemes] of [
      ['zh-CN', ['light', 'dark']],
      ['en', ['light', 'dark']],
      ['zh-TW', ['light']],
    ]) {
      const text = labels[language];
      const s = await openPage(browser, { colorScheme: schemes[0], answers: sampleAnswers(language) });
      try {
        const { page } = s;
        await startupDone(s.fake);
        await s.fake.waitForReply('window_icons');
        await settle(500);
        for (const colorScheme of schemes) {
          await page.emulateMedia({ colorScheme });
          await until(`the ${colorScheme} theme`, async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === colorScheme);
          // Selections live as long as their tab is shown.
          await openTab(page, text.bindingTab);
          await windowRow(page, 'todo.txt').click();
          await ruleRows(editor(page, text.windowRules)).nth(1).locator('.rule-row__main').click();
          await page.mouse.move(0, 0);
          await settle(300);
          await s.screenshot(`binding-${language}-${colorScheme}`);
          await openTab(page, text.whitelistTab);
          await settle(700);
          await s.screenshot(`whitelist-${language}-${colorScheme}`);
          if (language === 'zh-TW') continue;
          await editor(page, text.whitelist).locator('[role=combobox]').first().click();
          await settle(300);
          await s.screenshot(`whitelist-select-${language}-${colorScheme}`);
          await page.keyboard.press('Escape');
        }
      } finally {
        await s.close();
      }
    }
  });
});
