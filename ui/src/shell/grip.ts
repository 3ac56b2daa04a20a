// Resize grip of the overlay windows: the window follows the pointer from the
// size it had at the press, clamped, applied at most once per frame.
import type { PointerEvent as ReactPointerEvent } from 'react';
import type { HostWindow, Size } from '../host/contract';

export interface GripLimits { min: Size; max?: Size }

export function gripSize(start: Size, dx: number, dy: number, limits: GripLimits): Size {
  const clamp = (v: number, lo: number, hi?: number) => Math.round(Math.min(hi ?? Infinity, Math.max(lo, v)));
  return {
    width: clamp(start.width + dx, limits.min.width, limits.max?.width),
    height: clamp(start.height + dy, limits.min.height, limits.max?.height),
  };
}

export function resizeGrip(win: HostWindow, limits: GripLimits) {
  return async (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const el = e.currentTarget;
    const pointerId = e.pointerId;
    el.setPointerCapture?.(pointerId);
    const sx = e.screenX;
    const sy = e.screenY;
    const [physical, scale] = await Promise.all([win.innerSize(), win.scaleFactor()]);
    const start = { width: physical.width / scale, height: physical.height / scale };
    let next: Size | null = null;
    let frame = 0;
    const move = (ev: PointerEvent) => {
      next = gripSize(start, ev.screenX - sx, ev.screenY - sy, limits);
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (next) void win.setSize(next).catch(() => {});
      });
    };
    const end = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', end);
      el.removeEventListener('pointercancel', end);
      try { el.releasePointerCapture?.(pointerId); } catch { /* already released */ }
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', end);
    el.addEventListener('pointercancel', end);
  };
}
