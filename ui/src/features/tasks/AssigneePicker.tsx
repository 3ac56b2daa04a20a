// Who a task is for: members of the meeting's folder, names used before, or
// any typed name. Keyboard: arrows move, Enter assigns, Escape closes.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Check, User } from 'lucide-react';
import type { ProjectMember } from '../../bridge/records';
import { type Assignee, assigneeOptions, chooseAssignee, popupPlacement } from './assignee';
import { triggerTip } from '../../components/Dropdown';

export function AssigneePicker({ name, uid, members, usedNames, onChange, disabled }: {
  name: string | null; uid: string | null; members: readonly ProjectMember[]; usedNames: readonly string[];
  onChange: (a: Assignee) => void; disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState({ left: 0, top: 0, width: 224 });
  const trigger = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  const options = assigneeOptions(query, members, usedNames, { name, uid });

  const reposition = () => {
    const r = trigger.current?.getBoundingClientRect();
    if (r) setPlace(popupPlacement({ left: r.left, bottom: r.bottom, width: r.width }, window.innerWidth));
  };
  useLayoutEffect(() => { if (open) reposition(); }, [open]);
  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!popup.current?.contains(t) && !trigger.current?.contains(t)) setOpen(false);
    };
    window.addEventListener('mousedown', outside);
    window.addEventListener('scroll', reposition, true);
    window.addEventListener('resize', reposition);
    return () => {
      window.removeEventListener('mousedown', outside);
      window.removeEventListener('scroll', reposition, true);
      window.removeEventListener('resize', reposition);
    };
  }, [open]);

  const choose = (i: number) => {
    const o = options[i];
    if (!o) return;
    setOpen(false);
    onChange(chooseAssignee(o));
    trigger.current?.focus();
  };
  const isCurrent = (i: number) => {
    const o = options[i];
    if (o.kind === 'none') return !name;
    if (o.kind === 'member') return uid === o.member.user_id;
    return o.kind === 'name' && uid === null && name === o.label;
  };

  return (
    <>
      <button ref={trigger} type="button" className="chip gap-1 hover:bg-border disabled:cursor-default" disabled={disabled}
        title={triggerTip(open, 'Assignee — type any name; matched project members sync to their board')} aria-haspopup="listbox" aria-expanded={open}
        onClick={() => { setQuery(''); setActive(0); setOpen((o) => !o); }}>
        <User size={12} />{name || 'Unassigned'}
      </button>
      {open && createPortal(
        <div ref={popup} className="fixed z-50 rounded-[var(--radius)] border border-border bg-card p-1 text-sm shadow-lg"
          style={{ left: place.left, top: place.top, width: place.width }}>
          <input autoFocus className="field mb-1" placeholder="Assign to a name…" aria-label="Assign to a name" value={query}
            onChange={(e) => { setQuery(e.target.value); setActive(0); }}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown') { e.preventDefault(); setActive((a) => Math.min(a + 1, options.length - 1)); }
              else if (e.key === 'ArrowUp') { e.preventDefault(); setActive((a) => Math.max(a - 1, 0)); }
              else if (e.key === 'Enter') { e.preventDefault(); choose(active); }
              else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setOpen(false); trigger.current?.focus(); }
            }} />
          <ul role="listbox" aria-label="Assignees" className="max-h-56 overflow-y-auto">
            {options.map((o, i) => (
              <li key={`${o.kind}:${o.label}`} role="option" aria-selected={i === active}
                className={`flex cursor-pointer items-center gap-2 rounded px-2 py-1 ${i === active ? 'bg-muted' : ''}`}
                onMouseEnter={() => setActive(i)} onMouseDown={(e) => { e.preventDefault(); choose(i); }}>
                <span className="flex-1 truncate">{o.label}</span>
                {o.kind === 'member' && <span className="chip">member</span>}
                {isCurrent(i) && <Check size={14} aria-label="current" />}
              </li>
            ))}
          </ul>
          <p className="border-t border-border px-2 pt-1 text-xs text-muted-foreground">↑↓ navigate · ⏎ assign · esc close</p>
        </div>,
        document.body,
      )}
    </>
  );
}
