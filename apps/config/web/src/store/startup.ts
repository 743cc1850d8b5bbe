// The page's start-up: what runs before the page is built, the loads after
// it, the 2000 ms status poll and the language watch.

import { watch } from 'vue';
import { error_text, invoke_command, listen_event, window_ops } from '../backend';
import { page_language, set_page_language, translate, type PageLanguage } from '../texts';
import { send_features_event } from './analytics';
import { install_close_flow } from './close';
import { refresh_autostart, refresh_status, request_start_core } from './core';
import { follow_link, link_final, link_usable } from './link';
import { enable_auto_save, set_save_baseline } from './saver';
import {
  check_for_update,
  load_announcements,
  load_project_links,
  open_about_tab,
  open_recovery_tool,
  refresh_service_data,
} from './service';
import {
  key_labels,
  open_error_report,
  settings_store,
  show_toast,
  type AppInfo,
  type BuiltinWhitelistEntry,
  type DataLocation,
} from './state';
import { refresh_windows } from './windows';

export const POLL_MS = 2000;

/** While the script loads, before the page is built. */
export function before_mount(root: HTMLElement | null = typeof document !== 'undefined' ? document.documentElement : null): void {
  invoke_command('key_labels')
    .then((labels) => {
      if (typeof labels === 'object' && labels !== null) Object.assign(key_labels, labels);
    })
    .catch(() => undefined);
  const backdrop = (kind: string) => {
    root?.classList.remove('backdrop-mica', 'backdrop-solid');
    root?.classList.add(`backdrop-${kind}`);
  };
  invoke_command('backdrop_kind')
    .then((kind) => backdrop(kind === 'mica' ? 'mica' : 'solid'))
    .catch(() => backdrop('solid'));
}

// ---- language -----------------------------------------------------------------

let resolved_language: PageLanguage | null = null;
let language_watch: (() => void) | null = null;

function language_of(config: Record<string, unknown> | null | undefined): unknown {
  const setting = config?.setting;
  return typeof setting === 'object' && setting !== null ? (setting as Record<string, unknown>).language : undefined;
}

function language_setting(): unknown {
  return language_of(settings_store.config);
}

// The texts switch once the new language's table has arrived; a table that
// cannot be fetched leaves the page in its language.
function watch_language(): void {
  if (language_watch) return;
  language_watch = watch(language_setting, (language) => {
    if (settings_store.config === null || language === undefined || language === null || language === '') return;
    set_page_language(language).then(
      (now) => {
        const before = resolved_language;
        resolved_language = now;
        if (before !== null && before !== now) void refresh_service_data();
      },
      () => undefined,
    );
  });
}

// ---- the six loads ------------------------------------------------------------

async function load_configuration(): Promise<void> {
  const loaded = (await invoke_command('load_config')) as {
    config?: unknown;
    fallback?: unknown;
    schema_note?: unknown;
  } | null;
  const config = loaded?.config;
  if (typeof config !== 'object' || config === null || Array.isArray(config)) {
    throw new Error(JSON.stringify(loaded));
  }
  // The configuration shows in its own language: its table first (the
  // page keeps saying it is loading meanwhile).
  resolved_language = await set_page_language(language_of(config as Record<string, unknown>)).catch(() => page_language());
  settings_store.config = config as Record<string, unknown>;
  if (loaded?.fallback !== null && loaded?.fallback !== undefined) {
    open_error_report(translate('state.configFallback'), loaded.fallback);
  }
  if (loaded?.schema_note !== null && loaded?.schema_note !== undefined) {
    open_error_report(translate('state.configSchemaNewer'), loaded.schema_note);
  }
  set_save_baseline(settings_store.config);
  // The configuration is editable from here on: its edits are saved even
  // while the other loads are still under way.
  enable_auto_save();
  watch_language();
  void load_project_links();
  await refresh_windows();
}

/** Six requests together; the first failure (in this order) is toasted once. */
export async function load_initial_data(): Promise<void> {
  const results = await Promise.allSettled([
    load_configuration(),
    refresh_autostart(),
    invoke_command('app_info').then((info) => {
      settings_store.info = info as AppInfo;
    }),
    invoke_command('pssuspend_available').then((found) => {
      settings_store.pssuspend = found === true;
    }),
    invoke_command('whitelist_builtins').then((list) => {
      settings_store.whitelistBuiltins = Array.isArray(list) ? (list as BuiltinWhitelistEntry[]) : [];
    }),
    invoke_command('data_location').then((location) => {
      settings_store.dataLocation = location as DataLocation;
      settings_store.dataNoticeOpen = (location as DataLocation | null)?.kind === 'portable_fallback';
    }),
  ]);
  const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) show_toast(translate('state.partialLoadFailed', { reason: error_text(failed.reason) }), true);
}

// ---- status poll --------------------------------------------------------------

function page_visible(): boolean {
  return typeof document === 'undefined' || document.visibilityState === 'visible';
}

/**
 * refresh_status now, then every 2000 ms while the page is visible, and at
 * once on becoming visible or getting the link back. A round is skipped while
 * the last one has not ended or the link is lost; once the link is gone or
 * superseded the poll stops for good.
 */
export function start_status_poll(): () => void {
  let in_flight = false;
  const round = () => {
    if (in_flight || !page_visible() || !link_usable()) return;
    in_flight = true;
    void refresh_status().finally(() => {
      in_flight = false;
    });
  };
  round();
  const timer = setInterval(round, POLL_MS);
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', round);
  const stop_link_watch = watch(
    () => settings_store.connection,
    (state) => {
      if (link_final(state)) stop();
      else if (state === 'ready') round();
    },
  );
  function stop(): void {
    clearInterval(timer);
    stop_link_watch();
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', round);
  }
  return stop;
}

// ---- after the page is built --------------------------------------------------

/** Runs once the page's root is built; returns the teardown. */
export function start_page(): () => void {
  const cleanups: Array<() => void> = [];

  cleanups.push(follow_link());

  invoke_command('startup_action')
    .then((action) => {
      if (action === 'restore') open_recovery_tool();
      else if (action === 'about') open_about_tab();
    })
    .catch(() => undefined);

  void load_initial_data().finally(() => {
    // Already on once the configuration has loaded.
    enable_auto_save();
    void send_features_event();
    void check_for_update(false);
    void load_announcements(true);
  });

  cleanups.push(start_status_poll());

  cleanups.push(listen_event('open-restore', () => open_recovery_tool()));
  cleanups.push(listen_event('open-about', () => open_about_tab()));

  // The only place where the page starts core by itself, and only on core's
  // own answer: a failed link says nothing about core.
  void refresh_status().then((answered) => {
    if (answered && settings_store.status.running === false) void request_start_core(false);
  });

  const read_maximized = () =>
    window_ops.isMaximized().then((maximized) => {
      settings_store.maximized = maximized;
    });
  void read_maximized();
  cleanups.push(window_ops.onResized(() => void read_maximized()));

  const close_flow = install_close_flow();
  cleanups.push(() => void close_flow.then((remove) => remove()));

  return () => {
    for (const cleanup of cleanups) cleanup();
    language_watch?.();
    language_watch = null;
  };
}
