// Answers to every command when the page runs outside the settings program
// (a browser during development): sample data and a few remembered values,
// no side effects.

type Json = Record<string, unknown>;

/** The configuration the settings program writes for a new user. */
export function default_config(): Json {
  return {
    version: 'v3.0.0.0',
    app_version: '',
    hotkey: {
      hide_hotkey: 'Ctrl+Q',
      close_hotkey: 'Win+Esc',
      hide_only_hotkey: '',
      show_only_hotkey: '',
      hide_foreground_hotkey: '',
      hide_hook: false,
      close_hook: false,
      hide_only_hook: false,
      show_only_hook: false,
      hide_foreground_hook: false,
      hide_intercept: false,
      close_intercept: false,
      hide_only_intercept: false,
      show_only_intercept: false,
      hide_foreground_intercept: false,
    },
    setting: {
      mute_after_hide: true,
      send_before_hide: false,
      resume_media_after_show: false,
      minimize_before_hide: false,
      hide_current: true,
      hide_icon_after_hide: false,
      hide_config_after_hide: true,
      tray_enabled: true,
      tray_clicks: { left: 'toggle', double: 'settings', right: 'menu' },
      tray_badges: { red: 'hidden', green: 'auto_hide', yellow: 'hide_current', blue: 'freeze' },
      tray_show_tooltip: true,
      freeze_after_hide: false,
      enhanced_freeze: false,
      power_scope: 'self',
      efficiency_after_hide: false,
      efficiency_scope: 'self',
      trim_memory_after_freeze: false,
      show_float_window: false,
      mouse: {
        left: { enabled: false, clicks: 1, modifiers: '' },
        middle: { enabled: true, clicks: 2, modifiers: '' },
        right: { enabled: false, clicks: 1, modifiers: '' },
        side1: { enabled: false, clicks: 1, modifiers: '' },
        side2: { enabled: false, clicks: 1, modifiers: '' },
        multi_click_ms: 350,
        allow_click_restore: true,
      },
      auto_hide_enabled: false,
      auto_hide_time: 5,
      top_left_hide: false,
      top_right_hide: false,
      bottom_left_hide: false,
      bottom_right_hide: false,
      allow_move_restore: false,
      corner_fast_only: true,
      log_retention_days: 7,
      log_level: 'warn',
      autostart_admin: false,
      language: 'auto',
    },
    notifications: {
      on_start: true,
      on_quit: true,
      on_autostart: true,
      on_hide: false,
      on_show: false,
      on_recovery_mismatch: true,
    },
    relvio: {
      include_preview: false,
      seen_announcement_id: '',
      analytics: null,
      analytics_consent_sent: false,
    },
    window_rules: [],
    process_rules: [],
    whitelist: [
      {
        process: 'explorer.exe',
        path: '',
        by_name: true,
        ignore_hide: true,
        ignore_freeze: true,
        ignore_mute: false,
      },
    ],
  };
}

/** The preview's configuration: the default one with one rule of each kind. */
export function sample_config(): Json {
  const config = default_config();
  config.window_rules = [
    {
      title: '无标题 - 记事本',
      hwnd: 0,
      process: 'notepad.exe',
      PID: 0,
      path: 'C:\\Windows\\System32\\notepad.exe',
      include_untitled: false,
      include_background: false,
    },
  ];
  config.process_rules = [
    {
      process: 'WeChat.exe',
      path: 'C:\\Program Files\\Tencent\\WeChat\\WeChat.exe',
      by_name: true,
      include_untitled: false,
      include_background: false,
    },
  ];
  return config;
}

const SAMPLE_WINDOWS = [
  {
    title: '无标题 - 记事本',
    hwnd: 132_456,
    process: 'notepad.exe',
    PID: 4120,
    path: 'C:\\Windows\\System32\\notepad.exe',
    visible: true,
  },
  {
    title: '周报.txt - 记事本',
    hwnd: 198_012,
    process: 'notepad.exe',
    PID: 5532,
    path: 'C:\\Windows\\System32\\notepad.exe',
    visible: true,
  },
  {
    title: '微信',
    hwnd: 263_590,
    process: 'WeChat.exe',
    PID: 7788,
    path: 'C:\\Program Files\\Tencent\\WeChat\\WeChat.exe',
    visible: true,
  },
  {
    title: '新标签页 - Google Chrome',
    hwnd: 329_128,
    process: 'chrome.exe',
    PID: 9016,
    path: 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe',
    visible: true,
  },
  {
    title: 'Windows 输入体验',
    hwnd: 394_666,
    process: 'TextInputHost.exe',
    PID: 10_244,
    path: 'C:\\Windows\\SystemApps\\MicrosoftWindows.Client.CBS_cw5n1h2txyewy\\TextInputHost.exe',
    visible: false,
  },
];

const BREADTH_SAMPLES = ['', '文档 A', 'C:\\Program Files\\a.exe', '窗口', 'abc123'];

const ANNOUNCEMENTS: Record<string, { title: string; content: string }> = {
  'zh-CN': { title: '欢迎使用 Veilmark', content: '这是预览模式下的示例公告。' },
  en: { title: 'Welcome to Veilmark', content: 'This is a sample announcement of the preview.' },
  'zh-TW': { title: '歡迎使用 Veilmark', content: '這是預覽模式下的範例公告。' },
};

const now_seconds = () => Math.floor(Date.now() / 1000);

function sample_stats(): Json {
  const now = now_seconds();
  return {
    schema: 1,
    since: now - 30 * 86_400,
    updated_at: now,
    freeze_count: 1284,
    efficiency_count: 932,
    freeze_seconds: 1284 * 2700,
    efficiency_seconds: 932 * 2700,
    memory_freed_bytes: Math.round(46.2 * 1024 ** 3),
  };
}

function breadth(pattern: unknown): number | null {
  if (typeof pattern !== 'string') return null;
  let re: RegExp;
  try {
    re = new RegExp(pattern, 'u');
  } catch {
    return null;
  }
  return 40 * BREADTH_SAMPLES.filter((text) => re.test(text)).length;
}

export interface PreviewBackend {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

export function create_preview_backend(): PreviewBackend {
  let autostart = false;
  let monitoring = true;
  let auto_hide = (sample_config().setting as Json).auto_hide_enabled === true;
  let stats = sample_stats();

  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    switch (cmd) {
      case 'load_config':
        return { config: sample_config(), fallback: null, schema_note: null };
      case 'list_windows':
        return SAMPLE_WINDOWS.map((w) => ({ ...w }));
      case 'window_icons':
      case 'key_labels':
        return {};
      case 'autostart_status':
        return { enabled: autostart, method: autostart ? 'task' : null };
      case 'core_status':
        return {
          running: true,
          hidden: false,
          elevated: false,
          monitoring,
          auto_hide_enabled: auto_hide,
        };
      case 'save_config': {
        const setting = (args.config as Json | undefined)?.setting as Json | undefined;
        auto_hide = setting?.auto_hide_enabled === true;
        return null;
      }
      case 'set_autostart':
        autostart = args.enabled === true;
        return null;
      case 'set_hotkeys_enabled':
        monitoring = args.enabled === true;
        return true;
      case 'start_core':
      case 'restart_core':
        return true;
      case 'pssuspend_available':
      case 'hotkey_taken':
        return false;
      case 'power_stats':
        return { ...stats };
      case 'reset_power_stats': {
        const now = now_seconds();
        stats = {
          schema: 1,
          since: now,
          updated_at: now,
          freeze_count: 0,
          efficiency_count: 0,
          freeze_seconds: 0,
          efficiency_seconds: 0,
          memory_freed_bytes: 0,
        };
        return null;
      }
      case 'whitelist_builtins':
        return [{ key: 'core', names: ['Veilmark.exe', 'core.exe'] }];
      case 'regex_breadth':
        return Array.isArray(args.patterns) ? args.patterns.map(breadth) : [];
      case 'startup_action':
        return null;
      case 'backdrop_kind':
        return 'solid';
      case 'app_info':
        return {
          name: 'Veilmark',
          version: '3.0.0',
          website: 'https://veilmark.app',
          author: 'Veilmark',
          email: 'hello@veilmark.app',
          blog: 'https://veilmark.app/blog',
          license: 'MIT',
        };
      case 'data_location':
        return {
          dir: 'C:\\Users\\Preview\\AppData\\Roaming\\Veilmark',
          program_dir: 'C:\\Program Files\\Veilmark',
          kind: 'installed',
        };
      case 'relvio_project_links':
        return {
          name: 'Veilmark',
          website_url: 'https://veilmark.app',
          repo_url: 'https://github.com/veilmark/veilmark',
          docs_url: 'https://veilmark.app/guide',
          author: 'Veilmark',
          author_homepage_url: 'https://veilmark.app',
          locale: typeof args.locale === 'string' ? args.locale : null,
          fetched_at: now_seconds(),
        };
      case 'relvio_check_update':
        return {
          should_update: false,
          required: false,
          reason_codes: [],
          current_version: '3.0.0',
          latest_version: null,
          target_version: null,
        };
      case 'relvio_announcements': {
        const locale = typeof args.locale === 'string' && args.locale in ANNOUNCEMENTS ? args.locale : 'zh-CN';
        const text = ANNOUNCEMENTS[locale];
        return [
          {
            id: 'mock-1',
            title: text.title,
            content: text.content,
            is_pinned: true,
            is_hidden: false,
            author: 'Veilmark',
            published_at: now_seconds() - 3 * 86_400,
          },
        ];
      }
      case 'relvio_feedback_options':
        return { github_forward_available: true, contact_required_for_forward: true };
      case 'current_session_log': {
        const day = new Date().toISOString().slice(0, 10);
        return `${day} 09:00:00 [START] Veilmark 3.0.0 启动\n${day} 09:00:01 [INFO] 已注册热键 Ctrl+Q\n`;
      }
      default:
        return null;
    }
  };

  return {
    invoke: (cmd, args) => Promise.resolve(answer(cmd, args ?? {})),
  };
}
