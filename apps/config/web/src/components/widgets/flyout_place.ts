// Where a pop-up goes: 4 px under its anchor; when that comes closer than
// 8 px to the window's bottom, 4 px above the anchor if that leaves 8 px at
// the top, else pinned 8 px above the bottom. Kept 8 px inside the sides.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface FlyoutPlacementInput {
  anchor: Box;
  /** The pop-up's natural size. */
  width: number;
  height: number;
  viewportWidth: number;
  viewportHeight: number;
  align?: 'start' | 'end';
  matchWidth?: boolean;
  minWidth?: number;
}

export interface FlyoutPlacement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
}

export const FLYOUT_GAP = 4;
export const FLYOUT_EDGE = 8;

export function place_flyout(input: FlyoutPlacementInput): FlyoutPlacement {
  const { anchor, viewportWidth: vw, viewportHeight: vh } = input;
  const maxHeight = Math.max(0, vh - 2 * FLYOUT_EDGE);
  const height = Math.min(input.height, maxHeight);
  const wanted = input.matchWidth ? anchor.right - anchor.left : Math.max(input.width, input.minWidth ?? 0);
  const width = Math.max(0, Math.min(wanted, vw - 2 * FLYOUT_EDGE));

  let top = anchor.bottom + FLYOUT_GAP;
  if (top + height > vh - FLYOUT_EDGE) {
    const above = anchor.top - FLYOUT_GAP - height;
    top = above >= FLYOUT_EDGE ? above : vh - FLYOUT_EDGE - height;
  }

  let left = input.align === 'end' ? anchor.right - width : anchor.left;
  left = Math.min(left, vw - FLYOUT_EDGE - width);
  left = Math.max(left, FLYOUT_EDGE);

  return { left, top, width, maxHeight };
}
