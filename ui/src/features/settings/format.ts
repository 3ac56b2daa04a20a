// Text forms the settings cards show: shortcuts captured from a key press and
// shown in the keys' Linux names, sizes in bytes, speed-test times and ratings.

export interface KeyPress { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }

const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Alt', 'Shift', 'OS', 'AltGraph', 'Super', 'Hyper']);
const ARROWS: Record<string, string> = { ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };

/** The accelerator a key press gives, or null for a modifier alone or an unmodified key. */
export function acceleratorFromKey(e: KeyPress): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const mods: string[] = [];
  if (e.metaKey) mods.push('CmdOrCtrl');
  if (e.ctrlKey) mods.push('Control');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (mods.length === 0) return null;
  let key: string;
  if (e.key === ' ' || e.key === 'Spacebar') key = 'Space';
  else if (ARROWS[e.key]) key = ARROWS[e.key];
  else if ([...e.key].length === 1) key = e.key.toUpperCase();
  else key = e.key;
  return [...mods, key].join('+');
}

const KEY_NAMES: Record<string, string> = {
  commandorcontrol: 'Ctrl', cmdorctrl: 'Ctrl', command: 'Super', cmd: 'Super', super: 'Super',
  control: 'Ctrl', ctrl: 'Ctrl', alt: 'Alt', option: 'Alt', shift: 'Shift',
  space: 'Space', enter: 'Enter', escape: 'Esc',
};

/** "CmdOrCtrl+Shift+D" as "Ctrl+Shift+D": the names on a Linux keyboard. */
export function shortcutWords(text: string): string {
  if (!text.trim()) return '';
  return text.split('+').map((p) => KEY_NAMES[p.trim().toLowerCase()] ?? p.trim().toUpperCase()).join('+');
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  let unit = 0;
  while (unit < UNITS.length - 1 && n >= 1024 ** (unit + 1)) unit++;
  const v = n / 1024 ** unit;
  const shown = unit === 0 || v >= 100 ? String(Math.round(v)) : (Math.round(v * 10) / 10).toFixed(1);
  return `${shown} ${UNITS[unit]}`;
}

/** Bytes as gigabytes with two decimals, as the local-model rows show them. */
export function gigabytes(n: number): string {
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function speedTime(ms: number): string {
  return ms >= 1000 ? `${(ms / 1000).toFixed(1)} s` : `${Math.round(ms)} ms`;
}

export function speedRating(firstTokenMs: number | null): string {
  if (firstTokenMs === null) return '—';
  if (firstTokenMs < 1500) return 'Great for live';
  if (firstTokenMs < 3000) return 'Usable live';
  return 'Summaries only';
}

/** Whole seconds left of a cooldown that began at `sentAt`, never below 0. */
export function cooldownLeft(sentAt: number | null, now: number, lengthMs = 60_000): number {
  if (sentAt === null) return 0;
  return Math.max(0, Math.ceil((sentAt + lengthMs - now) / 1000));
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}
