// The seven tabs in navigation order; the last two stand in the pane's
// footer. binding and whitelist are wide tabs: they fill the content area's
// height and scroll inside their own lists.

import type { IconName } from '../components/widgets/icons';
import type { TabId } from '../store/state';
import type { TextKey } from '../texts';

export interface TabEntry {
  id: TabId;
  label: TextKey;
  icon: IconName;
  footer: boolean;
  wide: boolean;
}

export const TABS: readonly TabEntry[] = [
  { id: 'binding', label: 'tab.binding', icon: 'window', footer: false, wide: true },
  { id: 'whitelist', label: 'tab.whitelist', icon: 'shieldCheck', footer: false, wide: true },
  { id: 'hotkeys', label: 'tab.hotkeys', icon: 'keyboard', footer: false, wide: false },
  { id: 'hide', label: 'tab.hide', icon: 'eyeOff', footer: false, wide: false },
  { id: 'power', label: 'tab.power', icon: 'bolt', footer: false, wide: false },
  { id: 'about', label: 'tab.about', icon: 'info', footer: true, wide: false },
  { id: 'options', label: 'tab.options', icon: 'gear', footer: true, wide: false },
];

export function tab_entry(id: TabId): TabEntry {
  return TABS.find((tab) => tab.id === id) ?? TABS[0];
}
