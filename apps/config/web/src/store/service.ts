// The update service's data (links, update check, announcements) and the
// smaller actions of the tabs.

import { error_text, invoke_command } from '../backend';
import { page_language, translate } from '../texts';
import { track_page_event } from './analytics';
import { schedule_save } from './saver';
import {
  settings_store,
  show_toast,
  type Announcement,
  type CheckUpdate,
  type Config,
  type ProjectLinks,
} from './state';

function relvio(config: Config | null): Record<string, unknown> {
  const r = config?.relvio;
  return typeof r === 'object' && r !== null && !Array.isArray(r) ? (r as Record<string, unknown>) : {};
}

export async function load_project_links(): Promise<void> {
  try {
    settings_store.project = (await invoke_command('relvio_project_links', {
      locale: page_language(),
    })) as ProjectLinks;
  } catch {
    // The links shown stay as they were.
  }
}

function include_preview(): boolean {
  return relvio(settings_store.config).include_preview === true;
}

export async function check_for_update(manual = false): Promise<void> {
  if (settings_store.updateChecking) return;
  settings_store.updateChecking = true;
  const preview = include_preview();
  try {
    const answer = (await invoke_command('relvio_check_update', {
      includePreview: preview,
      locale: page_language(),
    })) as CheckUpdate;
    settings_store.update = answer;
    track_page_event('update_checked', {
      manual,
      preview,
      should_update: answer?.should_update === true,
      required: answer?.required === true,
    });
    if (answer?.should_update === true) settings_store.updateOpen = true;
    else if (manual) show_toast(translate('state.upToDate'));
  } catch {
    settings_store.update = null;
    if (manual) show_toast(translate('state.checkUpdateFailed'), true);
  } finally {
    settings_store.updateChecking = false;
  }
}

export async function load_announcements(popNew = false): Promise<void> {
  let list: Announcement[];
  try {
    const answer = await invoke_command('relvio_announcements', { limit: 20, locale: page_language() });
    if (!Array.isArray(answer)) return;
    list = answer as Announcement[];
  } catch {
    return;
  }
  settings_store.announcements = list;
  if (!popNew) return;
  const candidate = list.find((a) => a?.is_pinned === true) ?? list[0];
  if (!candidate) return;
  const seen = relvio(settings_store.config).seen_announcement_id;
  if (candidate.id !== (typeof seen === 'string' ? seen : '')) settings_store.pendingAnnouncement = candidate;
}

export function mark_announcement_seen(id: string): void {
  settings_store.pendingAnnouncement = null;
  const config = settings_store.config;
  if (config === null || !id) return;
  if (typeof config.relvio !== 'object' || config.relvio === null || Array.isArray(config.relvio)) {
    config.relvio = {};
  }
  config.relvio.seen_announcement_id = id;
  schedule_save(0);
}

/** The page language changed: fetch what depends on it again. */
export async function refresh_service_data(): Promise<void> {
  const links = load_project_links();
  const news = load_announcements(false);
  if (settings_store.update !== null && !settings_store.updateChecking) {
    settings_store.updateChecking = true;
    try {
      settings_store.update = (await invoke_command('relvio_check_update', {
        includePreview: include_preview(),
        locale: page_language(),
      })) as CheckUpdate;
    } catch {
      // The earlier answer stays.
    } finally {
      settings_store.updateChecking = false;
    }
  }
  await Promise.all([links, news]);
}

export function open_recovery_tool(): void {
  settings_store.tab = 'options';
  settings_store.restoreOpen = true;
}

export function open_about_tab(): void {
  settings_store.tab = 'about';
}

export async function recheck_pssuspend(): Promise<void> {
  try {
    const found = (await invoke_command('pssuspend_available')) === true;
    settings_store.pssuspend = found;
    if (found) show_toast(translate('state.pssuspendFound'));
    else show_toast(translate('state.pssuspendMissing'), true);
  } catch (error) {
    show_toast(translate('state.detectFailed', { err: error_text(error) }), true);
  }
}

export async function open_program_folder(): Promise<void> {
  try {
    await invoke_command('open_program_dir');
  } catch (error) {
    show_toast(translate('state.openDirFailed', { err: error_text(error) }), true);
  }
}
