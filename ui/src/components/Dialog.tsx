// Modal frame of every dialog: focus starts in the first field (else the first
// control), Tab stays inside, Escape closes and focus goes back where it was.
// An open dialog owns the keyboard: the page's shortcuts do nothing under it,
// and a key pressed after focus fell out of it (its focused control went away
// with its own action) still reaches it, so Escape always closes it.
import { useEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { MotionFree } from './motion';

const FOCUSABLE = 'input, textarea, select, button, [href], [tabindex]:not([tabindex="-1"])';

// Open dialogs, innermost last: only the innermost answers a stray key.
const open: HTMLElement[] = [];

/** Focus fell to nowhere: on the page itself, or on a control that is no longer there. */
const focusLost = (target: EventTarget | null) =>
  !(target instanceof Element) || !target.isConnected || target === document.body || target === document.documentElement;

export function Dialog({ title, onClose, children, role = 'dialog', width = 420, align = 'center' }: {
  title: string; onClose: () => void; children: ReactNode; role?: 'dialog' | 'alertdialog'; width?: number;
  align?: 'center' | 'top';
}) {
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = box.current!;
    const first = el.querySelector<HTMLElement>('input, textarea, select') ??
      el.querySelector<HTMLElement>(`${FOCUSABLE}:not([disabled])`);
    (first ?? el).focus();
    open.push(el);
    // Runs before any page shortcut (capture on window): a key that arrives
    // while focus is lost belongs to the innermost dialog, not the page.
    const stray = (e: KeyboardEvent) => {
      if (open[open.length - 1] !== el || !focusLost(e.target)) return;
      e.stopPropagation();
      if (e.key === 'Escape') { e.preventDefault(); closeRef.current(); return; }
      if (e.key === 'Tab') e.preventDefault();
      el.focus();
    };
    window.addEventListener('keydown', stray, true);
    // The dialog's own action replaced the control that had focus: take it back.
    const kept = new MutationObserver(() => { if (open[open.length - 1] === el && focusLost(document.activeElement)) el.focus(); });
    kept.observe(el, { childList: true, subtree: true });
    return () => {
      kept.disconnect();
      window.removeEventListener('keydown', stray, true);
      open.splice(open.indexOf(el), 1);
      if (before && before.isConnected) before.focus();
    };
  }, []);
  const key = (e: React.KeyboardEvent) => {
    // Keys typed in a dialog end here: page shortcuts listen on the window.
    e.stopPropagation();
    if (e.key === 'Escape') { e.preventDefault(); closeRef.current(); return; }
    if (e.key !== 'Tab') return;
    const list = [...box.current!.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((n) => !n.hasAttribute('disabled'));
    if (list.length === 0) { e.preventDefault(); return; }
    const first = list[0];
    const last = list[list.length - 1];
    if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  };
  return createPortal(
    <MotionFree>
      <div className={`fixed inset-0 z-40 flex justify-center bg-black/30 p-4 ${align === 'top' ? 'items-start pt-[12vh]' : 'items-center'}`}
        onMouseDown={(e) => { if (e.target === e.currentTarget) closeRef.current(); }}>
        <div ref={box} role={role} aria-modal="true" aria-label={title} tabIndex={-1} onKeyDown={key}
          className="w-full rounded-[var(--radius)] border border-border bg-card p-5 text-card-foreground shadow-xl outline-none"
          style={{ maxWidth: width }}>
          {children}
        </div>
      </div>
    </MotionFree>,
    document.body,
  );
}
