// The window's inner width, tracked on every resize, and the navigation
// pane's collapse rule.

import { ref } from 'vue';

export const NAV_COLLAPSE_BELOW_PX = 820;

export const inner_width = ref(typeof window === 'undefined' ? 1120 : window.innerWidth);

if (typeof window !== 'undefined') {
  window.addEventListener('resize', () => {
    inner_width.value = window.innerWidth;
  });
}

/**
 * Collapsed = the user's choice once the user has used the button (until the
 * page is loaded again); before that, exactly when the window is narrower
 * than 820 px.
 */
export function nav_collapsed(user_choice: boolean | null, width: number): boolean {
  return user_choice ?? width < NAV_COLLAPSE_BELOW_PX;
}
