// The library's moments: the welcome card, milestone card and checklist.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { X, Check } from 'lucide-react';
import { Spark } from '../../components/Spark';
import { useMotion } from '../../components/motion';
import { kv } from '../../services/kv-store';
import { Celebrations, dismissWelcome, momentKind, type Rung, welcomeShows } from './moments';

function sessionStore() {
  return (globalThis as unknown as { sessionStorage: Storage }).sessionStorage;
}

export function WelcomeCard({ id, title, body, next, firstVisitOnly = true, showMark = true, onDismiss, children }: {
  id: string; title: string; body: ReactNode; next?: { label: string; onClick: () => void };
  firstVisitOnly?: boolean; showMark?: boolean; onDismiss?: () => void; children?: ReactNode;
}) {
  const { dial } = useMotion();
  const [shown, setShown] = useState<boolean | null>(null);
  useEffect(() => { setShown(welcomeShows(id, firstVisitOnly, kv(), sessionStore())); }, [id, firstVisitOnly]);
  if (!shown) return null;
  const dismiss = () => { dismissWelcome(id, kv()); setShown(false); onDismiss?.(); };
  return (
    <section className="relative flex gap-3 rounded-[var(--radius)] border border-border bg-card p-4 shadow-sm" aria-label={title}>
      <button type="button" aria-label="Dismiss" title="Dismiss" className="absolute right-2 top-2 rounded p-1 text-muted-foreground" onClick={dismiss}>
        <X size={16} />
      </button>
      {showMark && dial >= 2 && <Spark state="point" size={36} dial={dial} decorative />}
      <div className="min-w-0 flex-1 pr-6">
        <h2 className="font-semibold">{title}</h2>
        <div className="mt-1 text-sm text-muted-foreground">{body}</div>
        {children}
        {next && (
          <button type="button" className="btn-primary mt-3" onClick={next.onClick}>{next.label}</button>
        )}
      </div>
    </section>
  );
}

const celebrations = new Celebrations(() => Date.now());

export function MilestoneCard({ kind, id, title, message, accent, oncePer = 'id', onCelebrate, children }: {
  kind: string; id?: string; title?: string; message: ReactNode; accent?: boolean; oncePer?: 'id' | 'always';
  onCelebrate?: (kind: string, rung: Rung) => void; children?: ReactNode;
}) {
  const info = momentKind(kind);
  const { dial, reducedMotion } = useMotion();
  const rung = useMemo(() => celebrations.rung(
    { id: id ?? kind, dial, reducedMotion, accent: accent ?? info.accent, oncePer }, kv(),
  ), [id, kind]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => { if (rung > 0) onCelebrate?.(kind, rung); }, [rung]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div role="status" aria-live="polite" data-rung={rung}
      className="flex items-start gap-3 rounded-[var(--radius)] border border-border bg-card p-4 shadow-lg">
      {rung === 2 && <span className="milestone-burst" aria-hidden="true" />}
      <span className="milestone-check flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-success text-white" data-done="true">
        <Check size={14} />
      </span>
      <div>
        <p className="font-semibold">{title ?? info.title}</p>
        <div className="text-sm text-muted-foreground">{message}</div>
        {children}
      </div>
    </div>
  );
}

export function Checklist({ items }: { items: { label: string; done: boolean }[] }) {
  return (
    <ul className="flex flex-col gap-2">
      {items.map((it) => (
        <li key={it.label} className="flex items-center gap-2 text-sm" data-done={it.done}>
          <span className={`flex h-4 w-4 items-center justify-center rounded-full border ${it.done ? 'border-primary bg-primary' : 'border-border'}`}>
            {it.done && <Check size={12} className="text-primary-foreground" />}
          </span>
          <span className={it.done ? 'text-muted-foreground line-through' : ''}>{it.label}</span>
        </li>
      ))}
    </ul>
  );
}
