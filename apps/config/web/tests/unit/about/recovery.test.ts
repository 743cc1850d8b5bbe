import { describe, expect, it } from 'vitest';
import { freeze_options, ticked_pids } from '../../../src/recovery/actions';
import type { WindowInfo } from '../../../src/store/state';

const win = (hwnd: number, PID: number): WindowInfo => ({ title: `w${hwnd}`, hwnd, process: 'a.exe', PID, path: '', visible: true });
const LIST = [win(1, 40), win(2, 7), win(3, 40), win(4, 0), win(5, 9)];

describe('recovery tool', () => {
  it.each([
    ['two windows of one process give one id', [3, 1], [40]],
    ['list order, not tick order', [5, 2, 1], [40, 7, 9]],
    ['a window of process 0 counts for nothing', [4], []],
    ['a ticked handle no longer listed', [99, 2], [7]],
  ])('%s', (_name, selection, pids) => {
    expect(ticked_pids(LIST, selection)).toEqual(pids);
  });

  it.each([
    [{ setting: { enhanced_freeze: true, power_scope: 'tree' } }, true, { enhanced: true, scope: 'tree' }],
    [{ setting: { enhanced_freeze: true, power_scope: 'image' } }, false, { enhanced: false, scope: 'image' }],
    [{ setting: { enhanced_freeze: false } }, true, { enhanced: false, scope: 'self' }],
    [null, true, { enhanced: false, scope: 'self' }],
  ])('freeze options of %j with the tool %s', (config, pssuspend, options) => {
    expect(freeze_options(config, pssuspend)).toEqual(options);
  });
});
