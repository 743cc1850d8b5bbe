// Moving the window by its title bar. A press of the primary button on a
// drag region (the bar, its brand area, the logo or the name; never a button
// or the search box) followed by 4 px of movement with the button still held
// starts the system's move loop once.

export const DRAG_THRESHOLD_PX = 4;

const NO_DRAG = 'button, input, textarea, select, a, [data-no-drag]';

/** Whether a press on target may move the window. */
export function is_drag_target(target: Element | null): boolean {
  if (!target) return false;
  const stop = target.closest(`${NO_DRAG}, [data-drag-region]`);
  return stop !== null && stop.hasAttribute('data-drag-region') && !stop.matches(NO_DRAG);
}

/** Whether a double-click on target may toggle maximise (anything on the bar but the search box and the buttons). */
export function is_maximize_target(target: Element | null): boolean {
  if (!target) return false;
  return target.closest(`${NO_DRAG}`) === null;
}

export class DragGesture {
  private origin: { x: number; y: number } | null = null;

  /** A pointer press; only the primary button on a drag region arms the gesture. */
  press(x: number, y: number, button: number, on_drag_region: boolean): void {
    this.origin = button === 0 && on_drag_region ? { x, y } : null;
  }

  /**
   * A pointer move with the buttons now held. True exactly once per press,
   * when the pointer has gone 4 px from where it was pressed.
   */
  move(x: number, y: number, buttons: number): boolean {
    if (!this.origin) return false;
    if ((buttons & 1) === 0) {
      this.origin = null;
      return false;
    }
    const dx = Math.abs(x - this.origin.x);
    const dy = Math.abs(y - this.origin.y);
    if (dx < DRAG_THRESHOLD_PX && dy < DRAG_THRESHOLD_PX) return false;
    this.origin = null;
    return true;
  }

  release(): void {
    this.origin = null;
  }

  get armed(): boolean {
    return this.origin !== null;
  }
}
