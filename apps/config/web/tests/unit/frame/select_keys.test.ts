// The drop-down's keyboard model.
import { describe, expect, it } from 'vitest';
import { select_key, type SelectKeyState } from '../../../src/components/widgets/select_keys';

const closed = (selected = 1, count = 4): SelectKeyState => ({ open: false, active: -1, selected, count });
const openAt = (active: number, count = 4): SelectKeyState => ({ open: true, active, selected: 1, count });

describe('drop-down keys', () => {
  it.each([
    // key, state, handled, open, active, chosen
    ['ArrowDown', closed(), true, true, 1, -1],
    ['ArrowUp', closed(), true, true, 1, -1],
    ['Enter', closed(), true, true, 1, -1],
    [' ', closed(), true, true, 1, -1],
    ['ArrowDown', closed(-1), true, true, 0, -1],
    ['Enter', closed(-1, 0), true, true, -1, -1],
    ['ArrowDown', openAt(1), true, true, 2, -1],
    ['ArrowDown', openAt(3), true, true, 3, -1],
    ['ArrowUp', openAt(1), true, true, 0, -1],
    ['ArrowUp', openAt(0), true, true, 0, -1],
    ['ArrowDown', openAt(-1), true, true, 0, -1],
    ['Home', openAt(2), true, true, 0, -1],
    ['End', openAt(0), true, true, 3, -1],
    ['Enter', openAt(2), true, false, -1, 2],
    [' ', openAt(3), true, false, -1, 3],
    ['Enter', openAt(-1), true, true, -1, -1],
    ['Escape', openAt(2), true, false, -1, -1],
    ['Tab', openAt(2), false, false, -1, -1],
    ['Home', closed(), false, false, -1, -1],
    ['End', closed(), false, false, -1, -1],
    ['Escape', closed(), false, false, -1, -1],
    ['Tab', closed(), false, false, -1, -1],
    ['a', openAt(2), false, true, 2, -1],
  ] as const)('%j with %j', (key, state, handled, open, active, chosen) => {
    expect(select_key(key, state)).toEqual({ handled, open, active, chosen });
  });

  it('walks the whole list and stays within it', () => {
    let state: SelectKeyState = closed(-1, 3);
    const seen: number[] = [];
    for (let i = 0; i < 5; i++) {
      const outcome = select_key('ArrowDown', state);
      state = { ...state, open: outcome.open, active: outcome.active };
      seen.push(outcome.active);
    }
    expect(seen).toEqual([0, 1, 2, 2, 2]);
  });
});
