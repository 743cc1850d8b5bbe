// core's status, its start, restart and stop, and autostart.

import { error_text, invoke_command, link_failure } from '../backend';
import { translate } from '../texts';
import { track_page_event } from './analytics';
import { monitor_pause_held, repeat_monitor_pause } from './monitor';
import { save_scheduler } from './saver';
import { settings_store, show_toast, open_error_report, type CoreStatus } from './state';

const STOPPED: CoreStatus = {
  running: false,
  hidden: false,
  elevated: false,
  monitoring: false,
  auto_hide_enabled: false,
};

function read_status(answer: unknown): CoreStatus {
  const a = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  return {
    running: a.running === true,
    hidden: a.hidden === true,
    elevated: a.elevated === true,
    monitoring: a.monitoring === true,
    auto_hide_enabled: a.auto_hide_enabled === true,
  };
}

/** core's tray switch wins while the page has no edit of its own pending. */
export function adopt_core_auto_hide(): void {
  const config = settings_store.config;
  const status = settings_store.status;
  if (config === null || status.running !== true || save_scheduler.dirty) return;
  const setting = config.setting;
  if (typeof setting !== 'object' || setting === null) return;
  if (setting.auto_hide_enabled !== status.auto_hide_enabled) setting.auto_hide_enabled = status.auto_hide_enabled;
}

/**
 * Asks core's status; false when the link to the program failed, which says
 * nothing about core: the status shown stays as it was.
 */
export async function refresh_status(): Promise<boolean> {
  try {
    settings_store.status = read_status(await invoke_command('core_status'));
  } catch (error) {
    if (link_failure(error)) return false;
    settings_store.status = { ...STOPPED };
  }
  adopt_core_auto_hide();
  const status = settings_store.status;
  if (monitor_pause_held() && status.running === true && status.monitoring) repeat_monitor_pause();
  await refresh_autostart().catch(() => undefined);
  return true;
}

/** A core action failed in the link: say so, never "core failed". */
function link_lost_toast(): void {
  show_toast(translate('connection.actionFailed'), true);
}

export async function refresh_autostart(): Promise<void> {
  const answer = (await invoke_command('autostart_status')) as Record<string, unknown> | null;
  settings_store.autostart = answer?.enabled === true;
  const method = answer?.method;
  settings_store.autostartMethod = method === 'task' || method === 'registry' ? method : null;
}

function later(ms: number, action: () => unknown): void {
  setTimeout(() => void action(), ms);
}

export async function request_start_core(elevated: boolean): Promise<void> {
  let answer: unknown;
  try {
    answer = await invoke_command('start_core', { elevated });
  } catch (error) {
    if (link_failure(error)) return link_lost_toast();
    open_error_report(translate('state.coreStartFailed'), error_text(error));
    return;
  }
  if (answer === false) {
    show_toast(translate('state.elevationCancelled'), true);
    return;
  }
  track_page_event('core_action', { action: 'start', elevated });
  show_toast(translate(elevated ? 'state.coreStartingAdmin' : 'state.coreStarting'));
  later(1200, refresh_status);
}

export async function request_restart_core(elevated: boolean): Promise<void> {
  let answer: unknown;
  try {
    answer = await invoke_command('restart_core', { elevated });
  } catch (error) {
    if (link_failure(error)) return link_lost_toast();
    open_error_report(translate('state.coreRestartFailed'), error_text(error));
    return;
  }
  if (answer === false) {
    show_toast(translate('state.elevationCancelled'), true);
    return;
  }
  track_page_event('core_action', { action: 'restart', elevated });
  show_toast(translate(elevated ? 'state.coreRestartingAdmin' : 'state.coreRestarting'));
  later(1500, refresh_status);
}

export async function request_quit_core(): Promise<void> {
  try {
    await invoke_command('quit_core');
  } catch (error) {
    if (link_failure(error)) return link_lost_toast();
    show_toast(translate('state.coreQuitFailed', { err: error_text(error) }), true);
    return;
  }
  track_page_event('core_action', { action: 'quit' });
  show_toast(translate('state.coreQuitRequested'));
  later(800, refresh_status);
}

export async function change_autostart(enabled: boolean, admin: boolean): Promise<void> {
  try {
    await invoke_command('set_autostart', { enabled, admin });
    settings_store.autostart = enabled;
    await refresh_autostart();
    show_toast(translate(enabled ? 'state.autostartOn' : 'state.autostartOff'));
  } catch (error) {
    settings_store.autostart = !enabled;
    show_toast(translate('state.autostartFailed', { err: error_text(error) }), true);
  }
}
