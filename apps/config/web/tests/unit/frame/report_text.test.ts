// The error report's text: only the lines that have content.
import { afterEach, describe, expect, it } from 'vitest';
import { report_text } from '../../../src/components/dialogs/report_text';
import { set_page_language } from '../../../src/texts';

describe('error report text', () => {
  afterEach(() => set_page_language('zh-CN'));

  it.each([
    ['message only', '保存失败', '', '', '错误：保存失败'],
    ['with detail', '保存失败', '磁盘已满', '', '错误：保存失败\n详情：磁盘已满'],
    ['with log', 'x', '', 'L1\nL2', '错误：x\n\n核心本次运行日志：\nL1\nL2'],
    ['all parts', 'x', 'd', 'L', '错误：x\n详情：d\n\n核心本次运行日志：\nL'],
  ])('%s', (_name, message, detail, log, expected) => {
    expect(report_text(message, detail, log)).toBe(expected);
  });

  it('follows the page language', async () => {
    await set_page_language('en');
    expect(report_text('x', 'd', '').split('\n')).toHaveLength(2);
    expect(report_text('x', 'd', '')).not.toMatch(/[\u4e00-\u9fff]/);
  });
});
