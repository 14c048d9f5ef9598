// The app's icons: stroke drawings in a 24 × 24 box, drawn in the
// current text colour. They are built as SVG elements, never parsed from text.

const SVG = 'http://www.w3.org/2000/svg';

const path = (d) => ['path', { d }];
const circle = (cx, cy, r) => ['circle', { cx, cy, r }];
const rect = (x, y, width, height, rx) => ['rect', { x, y, width, height, rx }];

export const ICONS = {
  // The brand mark: an L whose foot sweeps out like a speech line, and a dot.
  mark: [
    ['path', { d: 'M6.5 4.5v10a5 5 0 0 0 5 5h5', 'stroke-width': 2.6 }],
    ['circle', { cx: 16, cy: 8.5, r: 2.3, fill: 'currentColor', stroke: 'none' }],
  ],
  lock: [rect(5, 11, 14, 10, 2), path('M8 11V7a4 4 0 0 1 8 0v4')],
  nosign: [path('M4 7h16M4 12h10M4 17h6'), path('M15 15l5 5M20 15l-5 5')],
  clock: [circle(12, 13, 8), path('M12 9v4l2.5 2M9 2h6')],
  back: [path('M15 18l-6-6 6-6')],
  trash: [path('M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14M10 11v6M14 11v6')],
  gear: [
    circle(12, 12, 3),
    path('M12 2v3M12 19v3M4.9 4.9l2.2 2.2M16.9 16.9l2.2 2.2M2 12h3M19 12h3M4.9 19.1l2.2-2.2M16.9 7.1l2.2-2.2'),
  ],
  copy: [rect(9, 9, 11, 11, 2), path('M5 15V5a2 2 0 0 1 2-2h10')],
  plus: [path('M12 5v14M5 12h14')],
  send: [path('M5 12h14M13 6l6 6-6 6')],
  check: [path('M5 12.5l4.5 4.5L19 7.5')],
  warn: [path('M12 3l9.5 17h-19L12 3ZM12 10v4M12 17.5v.5')],
  block: [circle(12, 12, 9), path('M5.6 5.6l12.8 12.8')],
  shield: [path('M12 3l8 3v6c0 4.5-3.4 7.9-8 9-4.6-1.1-8-4.5-8-9V6l8-3Z'), path('M8.5 12l2.5 2.5 4.5-5')],
  search: [circle(11, 11, 7), path('M20 20l-4-4')],
  clear: [path('M7 7l10 10M17 7L7 17')],
};

function svgEl(tag, attrs) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

export function icon(name, size = 20) {
  const svg = svgEl('svg', {
    width: size,
    height: size,
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': 2,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    focusable: 'false',
  });
  for (const [tag, attrs] of ICONS[name]) svg.append(svgEl(tag, attrs));
  const span = document.createElement('span');
  span.className = 'ic';
  span.setAttribute('aria-hidden', 'true');
  span.append(svg);
  return span;
}
