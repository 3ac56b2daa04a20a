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
  return (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const el = e.currentTarget;
    const pointerId = e.pointerId;
    el.setPointerCapture?.(pointerId);
    const sx = e.screenX;
    const sy = e.screenY;
    // Moves that come before the start size is known are applied once it is.
    let start: Size | null = null;
    let last: { x: number; y: number } | null = null;
    let frame = 0;
    let ended = false;
    const schedule = () => {
      if (frame || !start || !last) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (start && last) void win.setSize(gripSize(start, last.x - sx, last.y - sy, limits)).catch(() => {});
      });
    };
    const move = (ev: PointerEvent) => {
      last = { x: ev.screenX, y: ev.screenY };
      schedule();
    };
    const end = () => {
      ended = true;
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', end);
      el.removeEventListener('pointercancel', end);
      try { el.releasePointerCapture?.(pointerId); } catch { /* already released */ }
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', end);
    el.addEventListener('pointercancel', end);
    void Promise.all([win.innerSize(), win.scaleFactor()]).then(([physical, scale]) => {
      // The browser host has no real window: nothing to resize.
      if (!physical || typeof physical.width !== 'number' || typeof physical.height !== 'number') {
        end();
        return;
      }
      start = { width: physical.width / scale, height: physical.height / scale };
      if (!ended || last) schedule();
    }, end);
  };
}
