// Open windows, icons and rules for the rule tabs' browser tests: a few
// programs with several windows, one window whose program cannot be read,
// an invisible and an untitled window, and rules in each status.

import { deflateSync } from 'node:zlib';
import { defaultConfig } from './fake_server.mjs';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A 16 × 16 PNG: a rounded tile of one colour with a lighter inner square. */
export function pngIcon([r, g, b]) {
  const size = 16;
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = [0];
    for (let x = 0; x < size; x++) {
      const corner = (x < 2 || x > 13) && (y < 2 || y > 13) && !((x === 1 || x === 14) && (y === 1 || y === 14));
      const inner = x >= 5 && x <= 10 && y >= 5 && y <= 10;
      if (corner) row.push(0, 0, 0, 0);
      else if (inner) row.push(Math.min(255, r + 90), Math.min(255, g + 90), Math.min(255, b + 90), 255);
      else row.push(r, g, b, 255);
    }
    rows.push(Buffer.from(row));
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

export const PATHS = {
  notepad: 'C:\\Windows\\System32\\notepad.exe',
  wechat: 'C:\\Program Files\\Tencent\\WeChat\\WeChat.exe',
  code: 'C:\\Users\\lin\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe',
  excel: 'C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE',
  helper: 'C:\\Program Files\\Helper\\helper.exe',
  explorer: 'C:\\Windows\\explorer.exe',
};

const win = (hwnd, title, process, path, visible = true) => ({ title, hwnd, process, PID: 1000 + (hwnd % 9000), path, visible });

/** list_windows' answer (sorted by title, as the program sorts it). */
export function sampleWindows() {
  return [
    win(66001, 'Q3 报表.xlsx - Excel', 'EXCEL.EXE', PATHS.excel),
    win(66010, 'README.md - veilmark - Visual Studio Code', 'Code.exe', PATHS.code),
    win(66020, 'notes.txt - 记事本', 'notepad.exe', PATHS.notepad),
    win(66021, 'todo.txt - 记事本', 'notepad.exe', PATHS.notepad),
    win(66030, '微信', 'WeChat.exe', PATHS.wechat),
    win(66040, '受保护的游戏', '', ''),
    win(66050, 'Helper tray', 'helper.exe', PATHS.helper, false),
    win(66060, '无标题窗口', 'explorer.exe', PATHS.explorer),
  ];
}

/** window_icons' answer for a request: PNGs for the known programs, none for the helper. */
export function sampleIcons(args) {
  const colours = {
    [PATHS.notepad]: [40, 110, 200],
    [PATHS.wechat]: [30, 170, 60],
    [PATHS.code]: [20, 120, 210],
    [PATHS.excel]: [20, 115, 70],
    [PATHS.explorer]: [220, 170, 40],
  };
  const out = {};
  for (const path of args.paths ?? []) if (colours[path]) out[path] = pngIcon(colours[path]);
  return out;
}

/** A configuration with rules in each status and of each kind. */
export function sampleConfig(language = 'zh-CN') {
  const config = defaultConfig();
  config.setting.language = language;
  config.window_rules = [
    { title: 'notes.txt - 记事本', hwnd: 66020, process: 'notepad.exe', PID: 0, path: PATHS.notepad, include_untitled: false, include_background: false },
    { title: '微信', hwnd: 12345, process: 'WeChat.exe', PID: 0, path: PATHS.wechat, include_untitled: false, include_background: false },
    { title: '年终总结.docx - Word', hwnd: 23456, process: 'WINWORD.EXE', PID: 0, path: 'C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE', include_untitled: false, include_background: false },
    { title: '无标题窗口', hwnd: 0, process: '', PID: 0, path: '', regex: '.*报表.*', include_untitled: true, include_background: false },
  ];
  config.process_rules = [
    { process: 'Code.exe', path: PATHS.code, by_name: false, include_untitled: false, include_background: false },
    { process: 'QQ.exe', path: '', by_name: true, include_untitled: false, include_background: true },
    { process: '', path: '', regex: '.*\\\\Games\\\\.*', by_name: false, include_untitled: true, include_background: true },
  ];
  config.whitelist = [
    { process: 'explorer.exe', path: '', by_name: true, ignore_hide: true, ignore_freeze: true, ignore_mute: false },
    { process: '', path: '', regex: '.*music.*', by_name: true, ignore_hide: false, ignore_freeze: false, ignore_mute: true },
  ];
  return { config, fallback: null, schema_note: null };
}

export const sampleAnswers = (language = 'zh-CN') => ({
  load_config: sampleConfig(language),
  list_windows: sampleWindows(),
  window_icons: sampleIcons,
});
