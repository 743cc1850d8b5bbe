// The corner picker's demo: for each enabled corner, the pointer reaches it,
// the windows hide, and they come back by the corner or by the hotkey.

import type { TextKey } from '../texts';

export type CornerId = 'top_left' | 'top_right' | 'bottom_left' | 'bottom_right';

export interface CornerEntry {
  id: CornerId;
  setting: 'top_left_hide' | 'top_right_hide' | 'bottom_left_hide' | 'bottom_right_hide';
  label: TextKey;
  point: { x: number; y: number };
}

export const CORNERS: readonly CornerEntry[] = [
  { id: 'top_left', setting: 'top_left_hide', label: 'corner.topLeft', point: { x: 26, y: 26 } },
  { id: 'top_right', setting: 'top_right_hide', label: 'corner.topRight', point: { x: 294, y: 26 } },
  { id: 'bottom_left', setting: 'bottom_left_hide', label: 'corner.bottomLeft', point: { x: 26, y: 158 } },
  { id: 'bottom_right', setting: 'bottom_right_hide', label: 'corner.bottomRight', point: { x: 294, y: 158 } },
];

export const SCREEN_CENTRE = { x: 160, y: 92 };

export interface DemoStep {
  pointer: { x: number; y: number };
  hidden: boolean;
  fast: boolean;
  caption: TextKey;
  /** The {corner} placeholder's text key, when the caption has one. */
  corner?: TextKey;
  ms: number;
}

/** The corner settings the demo reads (the `setting` section). */
export interface CornerSettings {
  top_left_hide?: unknown;
  top_right_hide?: unknown;
  bottom_left_hide?: unknown;
  bottom_right_hide?: unknown;
  corner_fast_only?: unknown;
  allow_move_restore?: unknown;
}

export function corner_demo_steps(setting: CornerSettings): DemoStep[] {
  const fast = setting.corner_fast_only === true;
  const steps: DemoStep[] = [];
  for (const corner of CORNERS) {
    if (setting[corner.setting] !== true) continue;
    const at = corner.point;
    steps.push({
      pointer: at,
      hidden: false,
      fast,
      caption: fast ? 'corner.reachFast' : 'corner.reachNormal',
      corner: corner.label,
      ms: 1100,
    });
    steps.push({ pointer: at, hidden: true, fast: false, caption: 'corner.windowHidden', ms: 1000 });
    if (setting.allow_move_restore === true) {
      steps.push({ pointer: SCREEN_CENTRE, hidden: true, fast: false, caption: 'corner.cursorLeft', ms: 800 });
      steps.push({ pointer: at, hidden: true, fast, caption: fast ? 'corner.againFast' : 'corner.againNormal', ms: 1100 });
      steps.push({ pointer: at, hidden: false, fast: false, caption: 'corner.windowRestored', ms: 1000 });
    } else {
      steps.push({ pointer: SCREEN_CENTRE, hidden: false, fast: false, caption: 'corner.restoreByHotkey', ms: 1100 });
    }
  }
  return steps;
}
