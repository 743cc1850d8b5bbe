// Jumping to a search result: switch the tab, find the element that carries
// the result's label in its data-group or data-setting attribute (compared
// as a value, never put into a selector), open its expander, scroll it to
// the middle of the view and flash it.

import { nextTick } from 'vue';
import { settings_store } from '../store/state';
import type { SearchResult } from './search_index';

export const TAB_SETTLE_MS = 160;
// The longest a jump waits for its tab's page to arrive.
export const TAB_LOAD_LIMIT_MS = 3000;
export const EXPANDER_OPEN_MS = 350;
export const FLASH_MS = 1600;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let flashing: { element: Element; timer: ReturnType<typeof setTimeout> } | null = null;

function stop_flash(): void {
  if (flashing === null) return;
  clearTimeout(flashing.timer);
  flashing.element.classList.remove('search-hit');
  flashing = null;
}

export function flash(element: Element): void {
  stop_flash();
  element.classList.remove('search-hit');
  // Restart the animation on an element flashed a moment ago.
  void (element as HTMLElement).offsetWidth;
  element.classList.add('search-hit');
  const timer = setTimeout(() => {
    element.classList.remove('search-hit');
    if (flashing?.element === element) flashing = null;
  }, FLASH_MS);
  flashing = { element, timer };
}

/** The first element whose attribute equals the text. */
export function find_target(root: ParentNode, attribute: 'data-group' | 'data-setting', text: string): HTMLElement | null {
  for (const element of root.querySelectorAll<HTMLElement>(attribute === 'data-group' ? '[data-group]' : '[data-setting]')) {
    if (element.getAttribute(attribute) === text) return element;
  }
  return null;
}

export async function jump_to_entry(result: SearchResult, root: ParentNode = document): Promise<void> {
  const changed = settings_store.tab !== result.entry.tab;
  settings_store.tab = result.entry.tab;
  if (result.entry.kind === 'page') return;
  await nextTick();
  if (changed) await sleep(TAB_SETTLE_MS);
  // A tab whose file is still on its way shows a moment later.
  const tab = result.entry.tab;
  const shown = () => [...root.querySelectorAll('[data-tab-page]')].some((e) => e.getAttribute('data-tab-page') === tab);
  for (let waited = 0; !shown() && waited < TAB_LOAD_LIMIT_MS; waited += 50) await sleep(50);
  const target = find_target(root, result.entry.kind === 'group' ? 'data-group' : 'data-setting', result.label);
  if (target === null) return;
  const expander = target.closest('.expander');
  if (expander !== null && !expander.classList.contains('open')) {
    expander.querySelector<HTMLElement>('.expander__chevron')?.click();
    await sleep(EXPANDER_OPEN_MS);
  }
  target.scrollIntoView({ block: 'center', behavior: 'smooth' });
  flash(target);
}
