// Path data of the page's icons (16 × 16 grid). Strokes are drawn 1.1 px
// wide in the text colour, fills in the text colour.

export interface IconShape {
  strokes: string[];
  fills: string[];
}

const circle = (cx: number, cy: number, r: number): string =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;

function gear(): string {
  const teeth = 8;
  const outer = 6.6;
  const inner = 5.1;
  const points: string[] = [];
  for (let i = 0; i < teeth; i++) {
    const base = (i / teeth) * Math.PI * 2;
    const step = (Math.PI * 2) / teeth;
    const corners: Array<[number, number]> = [
      [base - step * 0.25, inner],
      [base - step * 0.16, outer],
      [base + step * 0.16, outer],
      [base + step * 0.25, inner],
    ];
    for (const [angle, radius] of corners) {
      const x = 8 + radius * Math.cos(angle);
      const y = 8 + radius * Math.sin(angle);
      points.push(`${x.toFixed(2)} ${y.toFixed(2)}`);
    }
  }
  return `M${points.join('L')}z`;
}

function sunRays(): string {
  const parts: string[] = [];
  for (let i = 0; i < 8; i++) {
    const angle = (i / 8) * Math.PI * 2;
    const x1 = 8 + 4.6 * Math.cos(angle);
    const y1 = 8 + 4.6 * Math.sin(angle);
    const x2 = 8 + 6.4 * Math.cos(angle);
    const y2 = 8 + 6.4 * Math.sin(angle);
    parts.push(`M${x1.toFixed(2)} ${y1.toFixed(2)}L${x2.toFixed(2)} ${y2.toFixed(2)}`);
  }
  return parts.join('');
}

const shield = 'M8 1.6 13.2 3.4V7.6c0 3-2.1 5.3-5.2 6.8C4.9 12.9 2.8 10.6 2.8 7.6V3.4z';

export const ICONS = {
  window: { strokes: ['M3.5 2.5h9a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1z', 'M2.5 5.5h11'], fills: [] },
  shieldCheck: { strokes: [shield, 'M5.6 7.9l1.7 1.7 3.2-3.3'], fills: [] },
  shield: { strokes: [shield], fills: [] },
  shieldFilled: { strokes: [], fills: [shield] },
  keyboard: {
    strokes: ['M2.2 4.5h11.6a.7.7 0 0 1 .7.7v5.6a.7.7 0 0 1-.7.7H2.2a.7.7 0 0 1-.7-.7V5.2a.7.7 0 0 1 .7-.7z', 'M5.5 9.4h5'],
    fills: ['M3.6 6.3h1.2v1.2H3.6z', 'M6 6.3h1.2v1.2H6z', 'M8.4 6.3h1.2v1.2H8.4z', 'M10.8 6.3h1.2v1.2h-1.2z'],
  },
  eyeOff: {
    strokes: ['M1.5 8S3.9 3.6 8 3.6 14.5 8 14.5 8 12.1 12.4 8 12.4 1.5 8 1.5 8z', circle(8, 8, 2), 'M2.5 2.5l11 11'],
    fills: [],
  },
  bolt: { strokes: ['M9.2 1.5 3.6 9h4.3l-1.1 5.5L12.4 7H8.1z'], fills: [] },
  info: { strokes: [circle(8, 8, 6.5), 'M8 7.2V11.2'], fills: [circle(8, 5, 0.8)] },
  gear: { strokes: [gear(), circle(8, 8, 2.1)], fills: [] },
  menu: { strokes: ['M2.5 4h11M2.5 8h11M2.5 12h11'], fills: [] },
  minimize: { strokes: ['M3 8h10'], fills: [] },
  maximize: { strokes: ['M3.5 3.5h9v9h-9z'], fills: [] },
  restore: { strokes: ['M3.5 5.5h7v7h-7z', 'M5.5 5.5v-2h7v7h-2'], fills: [] },
  close: { strokes: ['M3.5 3.5l9 9M12.5 3.5l-9 9'], fills: [] },
  play: { strokes: [], fills: ['M5 3.2v9.6L12.8 8z'] },
  restart: { strokes: ['M12.6 8.6A4.7 4.7 0 1 1 11.3 4.5', 'M11.8 1.9v2.9H8.9'], fills: [] },
  power: { strokes: ['M8 1.8v6', 'M4.7 4.1a5 5 0 1 0 6.6 0'], fills: [] },
  log: {
    strokes: ['M4 1.5h5.3l3.2 3.2v8.8a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V2.5a1 1 0 0 1 1-1z', 'M9.3 1.5v3.2h3.2', 'M5.5 8h5M5.5 10.6h5'],
    fills: [],
  },
  themeAuto: { strokes: [circle(8, 8, 6)], fills: ['M8 2a6 6 0 0 1 0 12z'] },
  sun: { strokes: [circle(8, 8, 2.9), sunRays()], fills: [] },
  moon: { strokes: ['M13.2 10.2A5.6 5.6 0 0 1 5.8 2.8a5.6 5.6 0 1 0 7.4 7.4z'], fills: [] },
  check: { strokes: ['M3.2 8.4l3 3 6.6-6.6'], fills: [] },
  dash: { strokes: ['M4 8h8'], fills: [] },
  chevronDown: { strokes: ['M4 6l4 4 4-4'], fills: [] },
  chevronUp: { strokes: ['M4 10l4-4 4 4'], fills: [] },
  chevronRight: { strokes: ['M6 4l4 4-4 4'], fills: [] },
  warning: { strokes: ['M8 2.2 14.3 13.3H1.7z', 'M8 6.4v3.3'], fills: [circle(8, 11.3, 0.75)] },
  errorCircle: { strokes: [circle(8, 8, 6.5), 'M5.8 5.8l4.4 4.4M10.2 5.8l-4.4 4.4'], fills: [] },
  external: {
    strokes: ['M9 2.5h4.5V7', 'M13.5 2.5 7.5 8.5', 'M11.5 9.5v3a1 1 0 0 1-1 1h-7a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1h3'],
    fills: [],
  },
  search: { strokes: [circle(6.8, 6.8, 4.3), 'M10 10l3.8 3.8'], fills: [] },
  checkCircle: { strokes: [circle(8, 8, 6.5), 'M5.3 8.2l1.9 1.9 3.6-3.8'], fills: [] },
  dot: { strokes: [], fills: [circle(8, 8, 4.5)] },
  speakerOff: { strokes: ['M2.5 6h2.2L8 3.2v9.6L4.7 10H2.5z', 'M10.6 6.2l3.4 3.6M14 6.2l-3.4 3.6'], fills: [] },
  pause: { strokes: [circle(8, 8, 6.5), 'M6.6 5.6v4.8M9.4 5.6v4.8'], fills: [] },
  snowflake: {
    strokes: ['M8 1.8v12.4', 'M2.6 4.9l10.8 6.2', 'M2.6 11.1l10.8-6.2', 'M6.4 2.8 8 4.2l1.6-1.4', 'M6.4 13.2 8 11.8l1.6 1.4'],
    fills: [],
  },
  leaf: { strokes: ['M3 13c0-6 3.8-9.6 10.2-10.2C13 9.4 9.2 13 3 13z', 'M3 13l6.2-6.2'], fills: [] },
  chip: {
    strokes: ['M4.5 4.5h7v7h-7z', 'M6.5 6.5h3v3h-3z', 'M6.5 2v2.5M9.5 2v2.5M6.5 11.5V14M9.5 11.5V14M2 6.5h2.5M2 9.5h2.5M11.5 6.5H14M11.5 9.5H14'],
    fills: [],
  },
  globe: { strokes: [circle(8, 8, 6.3), 'M1.7 8h12.6', 'M8 1.7c-3.4 3.6-3.4 9 0 12.6M8 1.7c3.4 3.6 3.4 9 0 12.6'], fills: [] },
  wrench: { strokes: ['M10.6 2.1a3.3 3.3 0 0 0-3.9 4.4L2.2 11a1.3 1.3 0 0 0 1.8 1.8l4.5-4.5a3.3 3.3 0 0 0 4.4-3.9l-2 2-1.8-.4-.4-1.8z'], fills: [] },
  rocket: {
    strokes: ['M9.6 2.3c2-.9 3.6-.8 4.1-.3s.6 2.1-.3 4.1L9 10.5 5.5 7z', 'M5.5 7 3 7.6 1.8 9.8l3 .3', 'M9 10.5l-.6 2.5-2.2 1.2-.3-3', 'M4.6 11.4 2.7 13.3'],
    fills: [circle(10.6, 5.4, 1)],
  },
  scope: { strokes: [circle(8, 8, 6), circle(8, 8, 2.8)], fills: [circle(8, 8, 0.9)] },
  tray: { strokes: ['M2 9.5h3.2l1 1.6h3.6l1-1.6H14', 'M2 9.5 3.8 3.5h8.4L14 9.5v3a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z'], fills: [] },
  bell: { strokes: ['M4 11.3V7.2a4 4 0 0 1 8 0v4.1l1.2 1.2H2.8z', 'M6.6 14h2.8'], fills: [] },
  chart: { strokes: ['M2.5 13.5h11', 'M4.5 11V8M8 11V4.5M11.5 11V6.5'], fills: [] },
  folder: { strokes: ['M1.8 4.3a1 1 0 0 1 1-1h3.4l1.4 1.5h5.6a1 1 0 0 1 1 1v6.9a1 1 0 0 1-1 1H2.8a1 1 0 0 1-1-1z'], fills: [] },
  download: { strokes: ['M8 2.2v8', 'M4.8 7.2 8 10.4l3.2-3.2', 'M2.8 13.5h10.4'], fills: [] },
  edit: { strokes: ['M10.6 2.6l2.8 2.8-7.9 7.9H2.7v-2.8z', 'M9.1 4.1l2.8 2.8'], fills: [] },
  eye: { strokes: ['M1.5 8S3.9 3.6 8 3.6 14.5 8 14.5 8 12.1 12.4 8 12.4 1.5 8 1.5 8z', circle(8, 8, 2)], fills: [] },
  mouse: { strokes: ['M8 1.8c2.6 0 4.2 1.9 4.2 4.6v3.3c0 2.7-1.6 4.5-4.2 4.5s-4.2-1.8-4.2-4.5V6.4C3.8 3.7 5.4 1.8 8 1.8z', 'M8 1.8v4.4', 'M3.8 6.2h8.4'], fills: [] },
  monitor: { strokes: ['M2.2 2.8h11.6a.7.7 0 0 1 .7.7v7.3a.7.7 0 0 1-.7.7H2.2a.7.7 0 0 1-.7-.7V3.5a.7.7 0 0 1 .7-.7z', 'M8 11.5v2.3M5.2 13.8h5.6'], fills: [] },
  star: { strokes: ['M8 1.8l1.85 3.9 4.25.55-3.1 2.95.8 4.2L8 11.35 4.2 13.4l.8-4.2-3.1-2.95 4.25-.55z'], fills: [] },
  starFilled: { strokes: ['M8 1.8l1.85 3.9 4.25.55-3.1 2.95.8 4.2L8 11.35 4.2 13.4l.8-4.2-3.1-2.95 4.25-.55z'], fills: ['M8 1.8l1.85 3.9 4.25.55-3.1 2.95.8 4.2L8 11.35 4.2 13.4l.8-4.2-3.1-2.95 4.25-.55z'] },
  clock: { strokes: [circle(8, 8, 6.3), 'M8 4.4V8l2.6 1.6'], fills: [] },
  // Rule tabs.
  more: { strokes: [], fills: [circle(3.5, 8, 1.1), circle(8, 8, 1.1), circle(12.5, 8, 1.1)] },
  add: { strokes: ['M8 3v10M3 8h10'], fills: [] },
  regex: { strokes: ['M10.5 2.5v6M7.9 4l5.2 3M7.9 7l5.2-3'], fills: [circle(4, 12, 1.2)] },
  trash: { strokes: ['M2.5 4h11', 'M6 4V2.5h4V4', 'M3.9 4l.7 9.5h6.8l.7-9.5', 'M6.8 6.5v5M9.2 6.5v5'], fills: [] },
  lock: { strokes: ['M4.5 7.5h7a1 1 0 0 1 1 1v4.5a1 1 0 0 1-1 1h-7a1 1 0 0 1-1-1V8.5a1 1 0 0 1 1-1z', 'M5.6 7.5V5.2a2.4 2.4 0 0 1 4.8 0v2.3'], fills: [] },
  app: {
    strokes: ['M2.5 2.5h4.4v4.4H2.5z', 'M9.1 2.5h4.4v4.4H9.1z', 'M2.5 9.1h4.4v4.4H2.5z', 'M9.1 9.1h4.4v4.4H9.1z'],
    fills: [],
  },
} satisfies Record<string, IconShape>;

export type IconName = keyof typeof ICONS;
