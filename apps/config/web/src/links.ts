// Addresses the page opens outside itself, and the one way it opens them
// (open_external; a refusal or failure shows the error toast).

import { error_text, invoke_command } from './backend';
import { openable_address } from './link_address';
import { show_toast } from './store/state';
import { translate, type PageLanguage } from './texts';

export const WEBSITE = 'https://veilmark.app';

const PRIVACY_PATHS: Readonly<Record<PageLanguage, string>> = {
  'zh-CN': '/privacy',
  en: '/en/privacy',
  'zh-TW': '/zh-tw/privacy',
};

/** The privacy statement in the page language (Simplified Chinese for any other). */
export function privacy_url(language: string): string {
  const path = Object.hasOwn(PRIVACY_PATHS, language) ? PRIVACY_PATHS[language as PageLanguage] : PRIVACY_PATHS['zh-CN'];
  return `${WEBSITE}${path}`;
}

/** The publisher's package that holds pssuspend64.exe. */
export const PSTOOLS_DOWNLOAD_URL = 'https://download.sysinternals.com/files/PSTools.zip';

export const TASKBAR_SETTINGS_URL = 'ms-settings:taskbar';

/** Opens url (its scheme in lower case, as the program's check wants it). */
export async function open_link(url: string): Promise<void> {
  try {
    await invoke_command('open_external', { url: openable_address(url) ?? url });
  } catch (error) {
    show_toast(translate('options.openLinkFailed', { err: error_text(error) }), true);
  }
}
