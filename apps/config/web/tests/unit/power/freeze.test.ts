import { afterEach, describe, expect, it } from 'vitest';
import { enhanced_freeze_blocking, enhanced_freeze_view, join_reasons } from '../../../src/power/freeze';
import { set_page_language } from '../../../src/texts';

afterEach(() => {
  set_page_language('zh-CN');
});

describe('enhanced freezing', () => {
  it.each([
    [null, false, true, ['power.blockedCoreStopped']],
    [false, true, true, ['power.blockedCoreStopped']],
    [false, false, false, ['power.blockedCoreStopped', 'power.blockedNoPssuspend']],
    [true, false, true, ['power.blockedNeedAdmin']],
    [true, false, false, ['power.blockedNeedAdmin', 'power.blockedNoPssuspend']],
    [true, true, false, ['power.blockedNoPssuspend']],
    [true, true, true, []],
  ] as const)('running %s, elevated %s, tool %s → %j', (running, elevated, pssuspend, reasons) => {
    expect(enhanced_freeze_blocking({ running, elevated }, pssuspend)).toEqual(reasons);
  });

  it('joins the reasons with "；" in the page language', async () => {
    const reasons = enhanced_freeze_blocking({ running: false, elevated: false }, false);
    expect(join_reasons(reasons)).toBe('核心未运行；程序目录缺少 pssuspend64.exe');
    await set_page_language('en');
    expect(join_reasons(reasons)).toBe('the core is not running；pssuspend64.exe is missing from the program folder');
    expect(join_reasons([])).toBe('');
  });

  it('describes the card and the switch: freezing off, blocked, free', () => {
    const blocked = enhanced_freeze_blocking({ running: false, elevated: false }, false);
    expect(enhanced_freeze_view(true, blocked)).toEqual({
      disabled: true,
      tooltip: '核心未运行；程序目录缺少 pssuspend64.exe',
      description: '当前不可用：核心未运行；程序目录缺少 pssuspend64.exe。',
    });
    const off = enhanced_freeze_view(false, blocked);
    expect(off.disabled).toBe(true);
    expect(off.tooltip).toBe('需先开启「隐藏窗口时冻结进程」');
    expect(off.description).not.toContain('当前不可用');
    const free = enhanced_freeze_view(true, []);
    expect(free).toEqual({ disabled: false, tooltip: '', description: off.description });
  });
});
