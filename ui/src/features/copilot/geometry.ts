// The card's stored place and size and how they are brought back into the
// monitor it is on. Everything in physical pixels.
import type { Monitor, Position, Size } from '../../host/contract';

function parsed(raw: string | null): Record<string, unknown> | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function storedPosition(raw: string | null): Position | null {
  const o = parsed(raw);
  return o && finite(o.x) && finite(o.y) ? { x: o.x, y: o.y } : null;
}

export function storedSize(raw: string | null): Size | null {
  const o = parsed(raw);
  return o && finite(o.w) && finite(o.h) && o.w > 0 && o.h > 0 ? { width: o.w, height: o.h } : null;
}

export const positionText = (p: Position) => JSON.stringify({ x: Math.round(p.x), y: Math.round(p.y) });
export const sizeText = (s: Size) => JSON.stringify({ w: Math.round(s.width), h: Math.round(s.height) });

export function clampSize(size: Size, monitor: Monitor): Size {
  const clamp = (v: number, hi: number) => Math.min(Math.max(v, 1), hi);
  return { width: clamp(size.width, monitor.size.width), height: clamp(size.height, monitor.size.height) };
}

/** The position moved so a window of `size` lies inside the monitor; its left (top) edge when it is wider (taller). */
export function clampPosition(pos: Position, size: Size, monitor: Monitor): Position {
  const axis = (v: number, start: number, span: number, extent: number) =>
    extent > span ? start : Math.min(Math.max(v, start), start + span - extent);
  return {
    x: axis(pos.x, monitor.position.x, monitor.size.width, size.width),
    y: axis(pos.y, monitor.position.y, monitor.size.height, size.height),
  };
}
