// Hotkey combination texts: "Ctrl+Alt+Shift+Win" modifiers in that order,
// then up to four main keys in the order they were pressed, joined by "+".

export const MODIFIER_WORDS = ['Ctrl', 'Alt', 'Shift', 'Win'] as const;
export type ModifierWord = (typeof MODIFIER_WORDS)[number];

export const MAX_MAIN_KEYS = 4;

export interface ComboParts {
  modifiers: ModifierWord[];
  keys: string[];
}

export function is_modifier_word(part: string): part is ModifierWord {
  return (MODIFIER_WORDS as readonly string[]).includes(part);
}

/** The parts of a combination text; blanks and empty parts are left out. */
export function combo_parts(text: unknown): ComboParts {
  const modifiers: ModifierWord[] = [];
  const keys: string[] = [];
  if (typeof text !== 'string') return { modifiers, keys };
  for (const raw of text.split('+')) {
    const part = raw.trim();
    if (part === '') continue;
    if (is_modifier_word(part)) {
      if (!modifiers.includes(part)) modifiers.push(part);
    } else {
      keys.push(part);
    }
  }
  modifiers.sort((a, b) => MODIFIER_WORDS.indexOf(a) - MODIFIER_WORDS.indexOf(b));
  return { modifiers, keys };
}

/** A modifiers text (or list) and main keys joined by "+", empty parts left out. */
export function combo_text(modifiers: string | readonly string[], keys: readonly string[]): string {
  const mods = typeof modifiers === 'string' ? modifiers.split('+') : [...modifiers];
  return [...mods, ...keys].filter((part) => part !== '').join('+');
}

/** The parts in display order: modifiers, then main keys. */
export function combo_caps(text: unknown): string[] {
  const { modifiers, keys } = combo_parts(text);
  return [...modifiers, ...keys];
}

export function main_key_count(text: unknown): number {
  return combo_parts(text).keys.length;
}

/** Only core's keyboard hook can serve it: no main key, or several. */
export function needs_hook(text: unknown): boolean {
  return main_key_count(text) !== 1;
}

/** No main key and at least one modifier. */
export function is_modifier_only(text: unknown): boolean {
  const { modifiers, keys } = combo_parts(text);
  return keys.length === 0 && modifiers.length > 0;
}

/** Number of modifier parts of a modifiers text ("Ctrl+Shift" → 2). */
export function modifier_count(modifiers: string): number {
  return combo_parts(modifiers).modifiers.length;
}
