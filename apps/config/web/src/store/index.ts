// The page's state: one reactive record (settings_store) and the actions the
// components call. Components read fields and call actions; they never talk
// to the native side themselves.
//
// State to render
//   settings_store            30 fields (config, status, saving, tab, broadRegex, connection, …)
//   settings_store.feedback   the feedback form's draft {text, rating, contact, forward}
//   toast_state               {message, error, visible}: the one toast
//   settings_store.errorReport {message, detail} | null: the error-report dialog;
//                             close_error_report() (or set it null) closes it
//   settings_store.broadRegex [{kind, pattern, hits}] | null: the broad-regex
//                             warning; answers keep_broad_patterns() ("Save
//                             anyway") and dismiss_broad_warning() (Got it,
//                             close button, Escape, backdrop)
//   settings_store.broadPatterns  Set of patterns whose fields look dangerous
//   settings_store.status     {running: null|bool, elevated, monitoring, …}
//   settings_store.saving     the save indicator ("status.saving" while true)
//   key_labels                key name → layout label (hotkey recorder)
//
// Actions
//   show_toast(message, error?)          open_error_report(message, detail?)
//   refresh_status()  refresh_autostart()  load_project_links()
//   refresh_windows()  load_window_icons(entries)
//   request_start_core(elevated)  request_restart_core(elevated)  request_quit_core()
//   change_autostart(enabled, admin)
//   acquire_monitor_pause(holder) → Promise  release_monitor_pause(holder)
//   open_recovery_tool()  open_about_tab()  recheck_pssuspend()  open_program_folder()
//   check_for_update(manual?)  load_announcements(popNew?)  mark_announcement_seen(id)
//   refresh_service_data()
//   consent_pending() → bool  answer_consent(granted, source)  send_features_event()
//   track_page_event(event, props?)
//   schedule_save(delay?)  flush_saves() → Promise<bool>  save_scheduler.dirty
//   clamp_config(config)  clamp_int(value, low, high, fallback)
//
// Window operations (title bar, resize strips): window_ops from '../backend'.
// Start-up: main.ts calls before_mount() and, once mounted, start_page().

export * from './state';
export { clamp_config, clamp_int } from './clamp';
export {
  schedule_save,
  flush_saves,
  save_scheduler,
  keep_broad_patterns,
  dismiss_broad_warning,
  collect_rule_patterns,
  check_regex_breadth,
} from './saver';
export {
  track_page_event,
  features_payload,
  send_features_event,
  track_setting_changes,
  tracked_settings,
  consent_pending,
  answer_consent,
  type PageEvent,
  type ConsentSource,
} from './analytics';
export {
  refresh_status,
  refresh_autostart,
  request_start_core,
  request_restart_core,
  request_quit_core,
  change_autostart,
  adopt_core_auto_hide,
} from './core';
export { acquire_monitor_pause, release_monitor_pause } from './monitor';
export {
  load_project_links,
  check_for_update,
  load_announcements,
  mark_announcement_seen,
  refresh_service_data,
  open_recovery_tool,
  open_about_tab,
  recheck_pssuspend,
  open_program_folder,
} from './service';
export { refresh_windows, load_window_icons } from './windows';
export { page_closing } from './close';
export { before_mount, start_page } from './startup';
