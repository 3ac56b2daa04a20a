// Runs one tour over the real window: finds each step's control by its
// data-tour-id on every frame, dims everything else, and places the step card.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { track } from '../../services/track';
import { placeCard, spotlight, type Rect, type Tour } from './tours';

const same = (a: Rect | null, b: Rect | null) =>
  a === b || (a !== null && b !== null && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

export function TourRunner({ tour, onClose }: { tour: Tour; onClose: () => void }) {
  const [index, setIndex] = useState(0);
  const [spot, setSpot] = useState<Rect | null>(null);
  const [win, setWin] = useState({ width: window.innerWidth, height: window.innerHeight });
  const [cardHeight, setCardHeight] = useState(180);
  const card = useRef<HTMLDivElement>(null);
  const step = tour.steps[index];
  const last = index === tour.steps.length - 1;

  useEffect(() => {
    let frame = 0;
    // Undefined until the first look, so a step without a target clears the last step's spotlight.
    let shown: Rect | null | undefined;
    const look = () => {
      const el = document.querySelector(`[data-tour-id="${CSS.escape(step.target)}"]`);
      let next: Rect | null = null;
      if (el) {
        const r = el.getBoundingClientRect();
        if (r.width > 0 || r.height > 0) next = spotlight({ left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) });
      }
      if (shown === undefined || !same(next, shown)) { shown = next; setSpot(next); }
      if (window.innerWidth !== win.width || window.innerHeight !== win.height) setWin({ width: window.innerWidth, height: window.innerHeight });
      frame = requestAnimationFrame(look);
    };
    look();
    return () => cancelAnimationFrame(frame);
  }, [step.target, win.width, win.height]);

  useLayoutEffect(() => {
    const h = card.current?.offsetHeight;
    if (h && h !== cardHeight) setCardHeight(h);
  });

  const next = () => {
    if (last) { track('feature_used', { feature: 'guide_tour', action: 'used' }); onClose(); return; }
    setIndex((i) => Math.min(i + 1, tour.steps.length - 1));
  };
  const back = () => setIndex((i) => Math.max(0, i - 1));

  // A click on the spotlighted control moves on after the control's own action ran (bubbling, not capture).
  useEffect(() => {
    if (step.advance !== 'click') return;
    const click = (e: MouseEvent) => {
      const el = document.querySelector(`[data-tour-id="${CSS.escape(step.target)}"]`);
      if (el && e.target instanceof Node && el.contains(e.target)) setIndex((i) => Math.min(i + 1, tour.steps.length - 1));
    };
    document.addEventListener('click', click);
    return () => document.removeEventListener('click', click);
  }, [step, tour.steps.length]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.preventDefault(); onClose(); }
      else if (e.key === 'ArrowRight' || e.key === 'Enter') { e.preventDefault(); next(); }
      else if (e.key === 'ArrowLeft') { e.preventDefault(); back(); }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  });

  const place = placeCard(spot, win, cardHeight);
  return createPortal(
    <div className="pointer-events-none fixed inset-0 z-50" data-tour-runner="">
      {spot ? (
        <div data-tour-spotlight="" className="absolute rounded-[var(--radius)] border-2 border-primary"
          style={{ left: spot.left, top: spot.top, width: spot.width, height: spot.height, boxShadow: '0 0 0 9999px rgba(0,0,0,0.45)' }} />
      ) : <div className="absolute inset-0 bg-black/45" />}
      <div ref={card} role="dialog" aria-label={`${tour.title} · ${index + 1}/${tour.steps.length}`}
        className="pointer-events-auto absolute flex flex-col gap-2 rounded-[var(--radius)] border border-border bg-card p-4 text-sm text-card-foreground shadow-xl"
        style={{ left: place.left, top: place.top, width: place.width }}>
        <div className="flex items-center justify-between gap-2 text-xs text-muted-foreground">
          <span>{tour.title} · {index + 1}/{tour.steps.length}</span>
          <button type="button" aria-label="Skip tour" title="Skip tour" className="rounded p-1" onClick={onClose}><X size={14} /></button>
        </div>
        <h2 className="font-semibold">{step.title}</h2>
        <p>{step.body}</p>
        {step.advance === 'click' && <p className="text-xs font-medium">Click the highlighted control to continue.</p>}
        {tour.steps.length > 1 && (
          <div className="flex gap-1" aria-hidden="true">
            {tour.steps.map((_, i) => <span key={i} className={`h-1.5 rounded-full ${i === index ? 'w-4 bg-primary' : 'w-1.5 bg-muted'}`} />)}
          </div>
        )}
        <div className="flex justify-between gap-2">
          <button type="button" className="btn" disabled={index === 0} onClick={back}>Back</button>
          <button type="button" className="btn-primary" onClick={next}>{last ? 'Done' : step.advance === 'click' ? 'Skip step' : 'Next'}</button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
