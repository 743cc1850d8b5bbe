// The frame's own logic: the title bar's drag threshold, the theme choice
// and its cycle, the navigation's collapse rule and where a pop-up goes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DragGesture } from '../../../src/frame/drag';
import {
  apply_theme,
  current_theme_choice,
  cycle_theme,
  next_theme_choice,
  theme_choice,
  THEME_STORAGE_KEY,
  use_theme_environment,
} from '../../../src/frame/theme';
import { nav_collapsed } from '../../../src/frame/viewport';
import { place_flyout } from '../../../src/components/widgets/flyout_place';

describe('title bar drag', () => {
  it('starts the move once, after 4 px with the primary button held', () => {
    const g = new DragGesture();
    g.press(100, 20, 0, true);
    expect(g.move(102, 21, 1)).toBe(false);
    expect(g.move(103, 17, 1)).toBe(false);
    expect(g.move(104, 20, 1)).toBe(true);
    expect(g.move(130, 25, 1)).toBe(false);
  });

  it.each([
    ['vertical', 100, 24],
    ['backwards', 96, 20],
  ])('counts %s movement', (_name, x, y) => {
    const g = new DragGesture();
    g.press(100, 20, 0, true);
    expect(g.move(x, y, 1)).toBe(true);
  });

  it.each([
    ['a secondary button', 2, true, 1],
    ['a press off the drag regions', 0, false, 1],
    ['the button released before moving', 0, true, 0],
  ])('never drags after %s', (_name, button, region, buttons) => {
    const g = new DragGesture();
    g.press(0, 0, button, region);
    expect(g.move(50, 0, buttons)).toBe(false);
    expect(g.move(60, 0, 1)).toBe(false);
  });

  it('forgets the press on release', () => {
    const g = new DragGesture();
    g.press(0, 0, 0, true);
    g.release();
    expect(g.move(40, 0, 1)).toBe(false);
  });
});

function memory_storage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
    key: () => null,
    get length() {
      return data.size;
    },
  } as Storage;
}

function fake_root() {
  const attrs: Record<string, string> = {};
  const root = {
    setAttribute: (name: string, value: string) => {
      attrs[name] = value;
    },
    ownerDocument: { querySelector: () => null },
  } as unknown as HTMLElement;
  return { root, attrs };
}

describe('theme', () => {
  afterEach(() => use_theme_environment(null));

  it.each([
    [undefined, 'auto'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['auto', 'auto'],
    ['blue', 'auto'],
    ['Dark', 'auto'],
  ])('reads a stored %s as %s', (stored, choice) => {
    const storage = memory_storage(stored === undefined ? {} : { [THEME_STORAGE_KEY]: stored });
    use_theme_environment({ storage: () => storage });
    expect(theme_choice()).toBe(choice);
  });

  it('reads "auto" when the storage cannot be read', () => {
    use_theme_environment({
      storage: () => {
        throw new Error('denied');
      },
    });
    expect(theme_choice()).toBe('auto');
  });

  it('cycles auto → light → dark → auto', () => {
    expect(['auto', 'light', 'dark'].map((c) => next_theme_choice(c as 'auto'))).toEqual(['light', 'dark', 'auto']);
  });

  it('stores each step, paints the root and tells the window', () => {
    const storage = memory_storage();
    const { root, attrs } = fake_root();
    const window_theme = vi.fn();
    use_theme_environment({ storage: () => storage, root: () => root, prefersDark: () => true, setWindowTheme: window_theme });
    apply_theme('auto');
    expect(attrs['data-theme']).toBe('dark');
    const seen = [1, 2, 3].map(() => {
      const choice = cycle_theme();
      return [choice, storage.getItem(THEME_STORAGE_KEY), attrs['data-theme']];
    });
    expect(seen).toEqual([
      ['light', 'light', 'light'],
      ['dark', 'dark', 'dark'],
      ['auto', 'auto', 'dark'],
    ]);
    expect(window_theme.mock.calls.map((c) => c[0])).toEqual(['dark', 'light', 'dark', 'dark']);
  });

  it('keeps a choice for this load when the storage refuses it, and ignores a failing window', () => {
    const storage = memory_storage();
    storage.setItem = () => {
      throw new Error('quota');
    };
    const { root, attrs } = fake_root();
    use_theme_environment({
      storage: () => storage,
      root: () => root,
      prefersDark: () => false,
      setWindowTheme: () => Promise.reject(new Error('gone')),
    });
    apply_theme('auto');
    expect(cycle_theme()).toBe('light');
    expect(current_theme_choice.value).toBe('light');
    expect(attrs['data-theme']).toBe('light');
    expect(cycle_theme()).toBe('dark');
    expect(attrs['data-theme']).toBe('dark');
  });
});

describe('navigation collapse', () => {
  it.each([
    [null, 819, true],
    [null, 820, false],
    [null, 1120, false],
    [false, 700, false],
    [true, 1400, true],
  ])('user choice %s at %i px → collapsed %s', (choice, width, collapsed) => {
    expect(nav_collapsed(choice, width)).toBe(collapsed);
  });
});

describe('flyout placement', () => {
  const anchor = { left: 100, top: 100, right: 300, bottom: 132 };
  const base = { anchor, width: 180, height: 200, viewportWidth: 800, viewportHeight: 600 };

  it.each([
    ['below the anchor', {}, { left: 100, top: 136 }],
    ['above when there is no room below', { anchor: { ...anchor, top: 500, bottom: 532 } }, { left: 100, top: 296 }],
    [
      'pinned 8 px above the bottom when neither fits',
      { anchor: { ...anchor, top: 150, bottom: 182 }, height: 500 },
      { top: 92 },
    ],
    ['aligned with the end', { align: 'end' as const }, { left: 120 }],
    ['kept 8 px inside the right side', { anchor: { ...anchor, left: 700, right: 790 } }, { left: 612 }],
    ['kept 8 px inside the left side', { anchor: { ...anchor, left: 2, right: 60 }, align: 'end' as const }, { left: 8 }],
    ['as wide as the anchor when asked', { matchWidth: true }, { width: 200 }],
    ['at least the minimum width', { width: 90, minWidth: 160 }, { width: 160 }],
    ['at most the window height less 16 px', { height: 900 }, { maxHeight: 584, top: 8 }],
  ])('%s', (_name, change, expected) => {
    expect(place_flyout({ ...base, ...change })).toMatchObject(expected);
  });
});
