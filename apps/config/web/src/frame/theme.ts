// The theme: the user's choice (auto, light, dark) kept in local storage,
// resolved against the system's colour scheme, painted through the html
// root's data-theme and passed on to the window.

import { ref } from 'vue';
import { window_ops } from '../backend';

export type ThemeChoice = 'auto' | 'light' | 'dark';
export type Theme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'veilmark-theme';
const ORDER: readonly ThemeChoice[] = ['auto', 'light', 'dark'];
const BACKGROUND: Record<Theme, string> = { light: '#f3f3f3', dark: '#202020' };

export interface ThemeEnvironment {
  storage: () => Storage | null;
  prefersDark: () => boolean;
  root: () => HTMLElement | null;
  setWindowTheme: (theme: Theme) => Promise<unknown> | void;
}

const default_environment: ThemeEnvironment = {
  storage: () => {
    try {
      return typeof localStorage === 'undefined' ? null : localStorage;
    } catch {
      return null;
    }
  },
  prefersDark: () =>
    typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches,
  root: () => (typeof document === 'undefined' ? null : document.documentElement),
  setWindowTheme: (theme) => window_ops.setTheme(theme),
};

let environment: ThemeEnvironment = default_environment;

/** Replaces where the theme is read from and painted to (tests); null restores it. */
export function use_theme_environment(replacement: Partial<ThemeEnvironment> | null): void {
  environment = replacement ? { ...default_environment, ...replacement } : default_environment;
}

export function is_theme_choice(value: unknown): value is ThemeChoice {
  return typeof value === 'string' && (ORDER as readonly string[]).includes(value);
}

/** The stored choice; missing, unreadable or unknown values count as "auto". */
export function theme_choice(): ThemeChoice {
  try {
    const stored = environment.storage()?.getItem(THEME_STORAGE_KEY);
    return is_theme_choice(stored) ? stored : 'auto';
  } catch {
    return 'auto';
  }
}

/** auto → light → dark → auto. */
export function next_theme_choice(choice: ThemeChoice): ThemeChoice {
  return ORDER[(ORDER.indexOf(choice) + 1) % ORDER.length];
}

export function resolve_theme(choice: ThemeChoice, prefers_dark: boolean): Theme {
  if (choice === 'auto') return prefers_dark ? 'dark' : 'light';
  return choice;
}

/** The choice the page shows (the theme button reads it). */
export const current_theme_choice = ref<ThemeChoice>('auto');

/** Paints the page in the resolved theme and asks the window to follow. */
export function apply_theme(choice: ThemeChoice): Theme {
  current_theme_choice.value = choice;
  const theme = resolve_theme(choice, environment.prefersDark());
  const root = environment.root();
  if (root) {
    root.setAttribute('data-theme', theme);
    root.ownerDocument.querySelector('meta[name="theme-color"]')?.setAttribute('content', BACKGROUND[theme]);
  }
  try {
    Promise.resolve(environment.setWindowTheme(theme)).catch(() => undefined);
  } catch {
    // The page's own colours follow the choice either way.
  }
  return theme;
}

/** Stores a new choice (a failing storage keeps it for this page load only) and applies it. */
export function choose_theme(choice: ThemeChoice): Theme {
  try {
    environment.storage()?.setItem(THEME_STORAGE_KEY, choice);
  } catch {
    // Applies for this page load only.
  }
  return apply_theme(choice);
}

/** The theme button: one step along auto → light → dark → auto. */
export function cycle_theme(): ThemeChoice {
  const next = next_theme_choice(current_theme_choice.value);
  choose_theme(next);
  return next;
}

/**
 * Re-applies the current choice whenever the system's colour scheme changes,
 * so "auto" follows the system. Returns the function that stops it.
 */
export function follow_system_theme(): () => void {
  if (typeof matchMedia !== 'function') return () => undefined;
  const query = matchMedia('(prefers-color-scheme: dark)');
  const listener = (): void => {
    apply_theme(current_theme_choice.value);
  };
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}
