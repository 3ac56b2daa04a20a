// Right-click menu: kept inside the window, closed by a press outside, Escape,
// any scroll or a resize; arrow keys move between items.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ChevronRight } from 'lucide-react';
import { MENU_MIN_WIDTH, placeMenu, submenuOnLeft } from './menu-place';

export interface MenuItem {
  label: string;
  icon?: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  danger?: boolean;
  active?: boolean;
  submenu?: MenuItem[];
  separatorBefore?: boolean;
}

function moveFocus(menu: HTMLElement | null, step: number) {
  if (!menu) return;
  const items = [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]:not([aria-disabled="true"])')]
    .filter((el) => el.closest('[role="menu"]') === menu);
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  items[(at + step + items.length) % items.length].focus();
}

function MenuList({ items, onPick, level, left, onCloseSub, label }: {
  items: MenuItem[]; onPick: (i: MenuItem) => void; level: number; left: boolean; onCloseSub?: () => void; label: string;
}) {
  const [open, setOpen] = useState<number | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => { moveFocus(ref.current, 1); }, []);
  const key = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown') { e.preventDefault(); moveFocus(ref.current, 1); }
    else if (e.key === 'ArrowUp') { e.preventDefault(); moveFocus(ref.current, -1); }
    else if (e.key === 'ArrowLeft' && onCloseSub) { e.preventDefault(); e.stopPropagation(); onCloseSub(); }
  };
  return (
    <div ref={ref} role="menu" aria-label={label} onKeyDown={key}
      className={`${level > 0 ? 'absolute top-0 max-h-[60vh] overflow-y-auto' : ''} rounded-[var(--radius)] border border-border bg-card py-1 text-sm shadow-lg`}
      style={{ minWidth: MENU_MIN_WIDTH, ...(level > 0 ? (left ? { right: '100%' } : { left: '100%' }) : {}) }}>
      {items.map((it, i) => (
        <div key={`${it.label}-${i}`} role="none" className="contents">
          {it.separatorBefore && <div role="separator" className="my-1 border-t border-border" />}
          <div role="menuitem" tabIndex={-1} aria-disabled={it.disabled || undefined}
            aria-haspopup={it.submenu ? 'menu' : undefined} aria-expanded={it.submenu ? open === i : undefined}
            className={`relative flex cursor-default items-center gap-2 px-3 py-1.5 outline-none focus:bg-muted ${
              it.disabled ? 'opacity-50' : 'hover:bg-muted'} ${it.danger ? 'text-danger' : ''}`}
            onMouseEnter={() => setOpen(it.submenu && level === 0 ? i : null)}
            onClick={() => { if (!it.disabled && !it.submenu) onPick(it); }}
            onKeyDown={(e) => {
              if (it.disabled) return;
              if ((e.key === 'Enter' || e.key === ' ') && !it.submenu) { e.preventDefault(); onPick(it); }
              else if ((e.key === 'Enter' || e.key === ' ' || e.key === 'ArrowRight') && it.submenu) {
                e.preventDefault(); e.stopPropagation(); setOpen(i);
              }
            }}>
            <span className="w-3">{it.active && <span className="block h-1.5 w-1.5 rounded-full bg-foreground" aria-label="current" />}</span>
            {it.icon}
            <span className="flex-1 truncate">{it.label}</span>
            {it.submenu && <ChevronRight size={14} aria-hidden="true" />}
            {it.submenu && open === i && (
              <MenuList items={it.submenu} onPick={onPick} level={level + 1} left={left} label={it.label}
                onCloseSub={() => { setOpen(null); moveFocus(ref.current, 0); }} />
            )}
          </div>
        </div>
      ))}
    </div>
  );
}

export function ContextMenu({ x, y, items, onClose, label = 'Actions' }: {
  x: number; y: number; items: MenuItem[]; onClose: () => void; label?: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y, ready: false });
  useLayoutEffect(() => {
    const r = box.current!.getBoundingClientRect();
    setPos({ ...placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight), ready: true });
  }, [x, y]);
  // Focus goes back where it was when the menu opened.
  const [before] = useState(() => document.activeElement as HTMLElement | null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const close = () => closeRef.current();
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' || e.key === 'Tab') { e.preventDefault(); e.stopPropagation(); close(); }
    };
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('keydown', key, true);
      if (before && before.isConnected) before.focus();
    };
  }, [before]);
  const pick = (it: MenuItem) => { onClose(); it.onClick?.(); };
  return createPortal(
    <div className="fixed inset-0 z-50" data-menu-backdrop=""
      onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}
      onContextMenu={(e) => e.preventDefault()}>
      <div ref={box} className="fixed" style={{ left: pos.left, top: pos.top, opacity: pos.ready ? 1 : 0 }}>
        <MenuList items={items} onPick={pick} level={0} left={submenuOnLeft(x, window.innerWidth)} label={label} />
      </div>
    </div>,
    document.body,
  );
}
