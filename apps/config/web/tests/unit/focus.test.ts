import { describe, expect, it } from 'vitest';
import { installFocusReport, type FocusSink } from '../../src/native/focus';

describe('focus report', () => {
  it('sends focus_changed for blur and focus until stopped, and swallows a failed send', async () => {
    const sent: Array<[string, unknown]> = [];
    const sink: FocusSink = {
      window: (op, args) => {
        sent.push([op, args]);
        return sent.length === 1 ? Promise.reject(new Error('gone')) : Promise.resolve(null);
      },
    };
    const target = new EventTarget() as unknown as Window;
    const stop = installFocusReport(sink, target);
    target.dispatchEvent(new Event('blur'));
    target.dispatchEvent(new Event('focus'));
    stop();
    target.dispatchEvent(new Event('blur'));
    await Promise.resolve();
    expect(sent).toEqual([
      ['focus_changed', { focused: false }],
      ['focus_changed', { focused: true }],
    ]);
  });
});
