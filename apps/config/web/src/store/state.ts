// The page's one reactive record and the two ways it tells the user about
// outcomes (the toast and the error report).

import { reactive } from 'vue';
import type { LinkState } from '../backend';

/** The configuration as config.json holds it (see the native Config type). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Config = Record<string, any>;

export interface CoreStatus {
  /** null until the first answer of core_status. */
  running: boolean | null;
  hidden: boolean;
  elevated: boolean;
  monitoring: boolean;
  auto_hide_enabled: boolean;
}

export interface WindowInfo {
  title: string;
  hwnd: number;
  process: string;
  PID: number;
  path: string;
  visible: boolean;
}

export interface AppInfo {
  name: string;
  version: string;
  website: string;
  author: string;
  email: string;
  blog: string;
  license: string;
}

export interface ProjectLinks {
  name: string | null;
  website_url: string | null;
  repo_url: string | null;
  docs_url: string | null;
  author: string | null;
  author_homepage_url: string | null;
  locale: string | null;
  fetched_at: number;
}

export interface DownloadLink {
  url: string;
  name: string;
  platform: string;
}

export interface Version {
  id: string;
  version: string;
  comparable_version: string;
  title: string;
  content: string;
  download_url: string | null;
  download_links: DownloadLink[];
  forced: boolean;
  is_latest: boolean;
  is_preview: boolean;
  is_milestone: boolean;
  is_deprecated: boolean;
  published_at: number;
}

export interface CheckUpdate {
  should_update: boolean;
  required: boolean;
  reason_codes: string[];
  current_version: string;
  latest_version: Version | null;
  target_version: Version | null;
}

export interface Announcement {
  id: string;
  title: string;
  content: string;
  is_pinned: boolean;
  is_hidden: boolean;
  author: string | null;
  published_at: number;
}

export interface DataLocation {
  dir: string;
  program_dir: string;
  kind: 'installed' | 'portable' | 'portable_fallback';
}

export interface BuiltinWhitelistEntry {
  key: string;
  names: string[];
}

export type RuleKind = 'window' | 'process' | 'whitelist';

export interface BroadRegexEntry {
  kind: RuleKind;
  pattern: string;
  hits: number;
}

export interface ErrorReport {
  message: string;
  detail: string;
}

/** The feedback form's draft: kept while the page lives, across tab changes. */
export interface FeedbackDraft {
  text: string;
  /** 0 = no rating */
  rating: number;
  contact: string;
  forward: boolean;
}

export type TabId = 'binding' | 'whitelist' | 'hotkeys' | 'hide' | 'power' | 'options' | 'about';

export interface SettingsStore {
  config: Config | null;
  available: WindowInfo[];
  search: string;
  showBackground: boolean;
  showUntitled: boolean;
  /** program path → PNG data URL, or null when the path has no icon */
  icons: Record<string, string | null>;
  status: CoreStatus;
  autostart: boolean;
  autostartMethod: 'task' | 'registry' | null;
  info: AppInfo | null;
  project: ProjectLinks | null;
  maximized: boolean;
  saving: boolean;
  pssuspend: boolean;
  tab: TabId;
  restoreOpen: boolean;
  monitorPending: boolean;
  update: CheckUpdate | null;
  updateOpen: boolean;
  updateChecking: boolean;
  announcements: Announcement[];
  pendingAnnouncement: Announcement | null;
  errorReport: ErrorReport | null;
  dataLocation: DataLocation | null;
  dataNoticeOpen: boolean;
  whitelistBuiltins: BuiltinWhitelistEntry[];
  broadRegex: BroadRegexEntry[] | null;
  broadPatterns: Set<string>;
  feedback: FeedbackDraft;
  /** The link to the settings program (the bridge's state). */
  connection: LinkState;
}

export function initial_status(): CoreStatus {
  return { running: null, hidden: false, elevated: false, monitoring: true, auto_hide_enabled: false };
}

/** The store's values on a freshly loaded page. */
export function initial_settings(): SettingsStore {
  return {
    config: null,
    available: [],
    search: '',
    showBackground: false,
    showUntitled: false,
    icons: {},
    status: initial_status(),
    autostart: false,
    autostartMethod: null,
    info: null,
    project: null,
    maximized: false,
    saving: false,
    pssuspend: false,
    tab: 'binding',
    restoreOpen: false,
    monitorPending: false,
    update: null,
    updateOpen: false,
    updateChecking: false,
    announcements: [],
    pendingAnnouncement: null,
    errorReport: null,
    dataLocation: null,
    dataNoticeOpen: false,
    whitelistBuiltins: [],
    broadRegex: null,
    broadPatterns: new Set<string>(),
    feedback: { text: '', rating: 0, contact: '', forward: false },
    connection: 'connecting',
  };
}

export const settings_store: SettingsStore = reactive<SettingsStore>(initial_settings()) as SettingsStore;

/** Key name → label of the current keyboard layout (for the hotkey recorder). */
export const key_labels: Record<string, string> = reactive({});

// ---- toast ------------------------------------------------------------------

export interface ToastState {
  message: string;
  error: boolean;
  visible: boolean;
}

export const TOAST_MS = 2600;

export const toast_state: ToastState = reactive<ToastState>({ message: '', error: false, visible: false });

let toast_timer: ReturnType<typeof setTimeout> | null = null;

/** Shows one message for 2600 ms; a new one replaces the shown one. */
export function show_toast(message: string, error = false): void {
  toast_state.message = message;
  toast_state.error = error;
  toast_state.visible = true;
  if (toast_timer !== null) clearTimeout(toast_timer);
  toast_timer = setTimeout(() => {
    toast_timer = null;
    toast_state.visible = false;
  }, TOAST_MS);
}

// ---- error report -----------------------------------------------------------

function detail_text(detail: unknown): string {
  if (detail === undefined || detail === null) return '';
  if (detail instanceof Error) return detail.message;
  if (typeof detail === 'string') return detail;
  try {
    return JSON.stringify(detail);
  } catch {
    return String(detail);
  }
}

/** Opens the error-report dialog; a later report replaces an earlier one. */
export function open_error_report(message: string, detail: unknown = ''): void {
  settings_store.errorReport = { message, detail: detail_text(detail) };
}

export function close_error_report(): void {
  settings_store.errorReport = null;
}

/** Deep copy of a (possibly reactive) JSON value. */
export function json_copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}
