// The keyboard model of the page's drop-down (Select.vue), apart from the
// component so that it can be checked on its own.
//
//   Down / Up     closed: open the list (on the chosen option, else the first);
//                 open: move the active option by one, held within the list
//   Home / End    open: first / last option
//   Enter / Space closed: open; open: choose the active option
//   Escape        open: close
//   Tab           open: close, and focus moves on as usual
// Anything else is left to the browser.

export interface SelectKeyState {
  open: boolean;
  /** The active (highlighted) option while open; -1 when none. */
  active: number;
  /** Index of the option whose value is bound; -1 when none. */
  selected: number;
  count: number;
}

export interface SelectKeyOutcome {
  /** The key was the drop-down's: the browser's default action is cancelled. */
  handled: boolean;
  open: boolean;
  active: number;
  /** The option chosen by this key; -1 when none. */
  chosen: number;
}

const clamp = (index: number, count: number): number => Math.max(0, Math.min(count - 1, index));

export function select_key(key: string, state: SelectKeyState): SelectKeyOutcome {
  const { open, active, selected, count } = state;
  const stay: SelectKeyOutcome = { handled: false, open, active, chosen: -1 };
  const opened = (): SelectKeyOutcome => ({
    handled: true,
    open: true,
    active: count === 0 ? -1 : selected >= 0 && selected < count ? selected : 0,
    chosen: -1,
  });
  const move = (to: number): SelectKeyOutcome => ({
    handled: true,
    open: true,
    active: count === 0 ? -1 : clamp(to, count),
    chosen: -1,
  });

  switch (key) {
    case 'ArrowDown':
      if (!open) return opened();
      return move(active < 0 ? 0 : active + 1);
    case 'ArrowUp':
      if (!open) return opened();
      return move(active < 0 ? 0 : active - 1);
    case 'Home':
      return open ? move(0) : stay;
    case 'End':
      return open ? move(count - 1) : stay;
    case 'Enter':
    case ' ':
      if (!open) return opened();
      if (active >= 0 && active < count) return { handled: true, open: false, active: -1, chosen: active };
      return { handled: true, open: true, active, chosen: -1 };
    case 'Escape':
      return open ? { handled: true, open: false, active: -1, chosen: -1 } : stay;
    case 'Tab':
      return open ? { handled: false, open: false, active: -1, chosen: -1 } : stay;
    default:
      return stay;
  }
}
