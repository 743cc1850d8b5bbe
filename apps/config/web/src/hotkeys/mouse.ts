// The mouse buttons of the mouse section and the summary each list row shows.

import { clamp_int } from '../store/clamp';
import type { TextKey } from '../texts';

export type MouseButtonId = 'left' | 'middle' | 'right' | 'side1' | 'side2';

export interface MouseButton {
  enabled: boolean;
  clicks: number;
  modifiers: string;
}

/** The list's order. */
export const MOUSE_BUTTONS: ReadonlyArray<{ id: MouseButtonId; label: TextKey }> = [
  { id: 'left', label: 'mouse.left' },
  { id: 'middle', label: 'mouse.middle' },
  { id: 'right', label: 'mouse.right' },
  { id: 'side1', label: 'mouse.side1' },
  { id: 'side2', label: 'mouse.side2' },
];

export const CLICK_TEXTS: readonly TextKey[] = ['mouse.singleClick', 'mouse.doubleClick', 'mouse.tripleClick'];

export function click_text(clicks: unknown): TextKey {
  return CLICK_TEXTS[clamp_int(clicks, 1, 3, 1) - 1];
}

/** "未启用" when off; else the click text, after "modifiers + " when set. */
export function mouse_summary(button: Partial<MouseButton> | undefined, translate: (key: TextKey) => string): string {
  if (!button || button.enabled !== true) return translate('mouse.notEnabled');
  const clicks = translate(click_text(button.clicks));
  const modifiers = typeof button.modifiers === 'string' ? button.modifiers : '';
  return modifiers === '' ? clicks : `${modifiers} + ${clicks}`;
}
