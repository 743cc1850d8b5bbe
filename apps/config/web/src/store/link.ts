// The link to the settings program as the page follows it. While the link is
// lost nothing is known about core; once it is gone or superseded it never
// comes back: the polls stop, every call fails at once, and the page closes
// its own window (a window it may not close keeps the notice and the status
// bar saying why nothing works any more).

import { watch_link, window_ops, type LinkState } from '../backend';
import { isFinalState } from '../native/bridge';
import { leave_page } from './close';
import { settings_store } from './state';

/** Gone or superseded: nothing reaches the program from this page again. */
export function link_final(state: LinkState = settings_store.connection): boolean {
  return isFinalState(state);
}

/** The link may carry calls now (or as soon as its first stream opens). */
export function link_usable(state: LinkState = settings_store.connection): boolean {
  return state === 'ready' || state === 'connecting';
}

/** Follows the link's state into the store; returns the unsubscribe function. */
export function follow_link(): () => void {
  return watch_link((state) => {
    const before = settings_store.connection;
    settings_store.connection = state;
    if (link_final(state) && !link_final(before)) {
      leave_page();
      window_ops.closePage();
    }
  });
}
