// Small visual pieces the views share: empty state, skeleton bars, welcome
// card, checklist and the milestone line.
import type { ReactNode } from 'react';
import { X, Check } from 'lucide-react';
import { Spark } from './Spark';

export function EmptyState({ title, body, action }: { title: string; body?: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex flex-col items-center justify-center gap-3 p-8 text-center">
      <Spark state="idle-breathe" size={48} />
      <h3 className="text-base font-semibold">{title}</h3>
      {body && <div className="max-w-[24rem] text-sm text-muted-foreground">{body}</div>}
      {action}
    </div>
  );
}

export function Skeleton({ lines = 3 }: { lines?: number }) {
  return (
    <div className="flex flex-col gap-2" aria-hidden="true">
      {Array.from({ length: lines }, (_, i) => (
        <div key={i} className="skeleton h-3" style={{ width: `${100 - (i % 3) * 15}%` }} />
      ))}
    </div>
  );
}

export function WelcomeCard({ title, body, cta, onCta, onDismiss }: {
  title: string; body: ReactNode; cta: string; onCta: () => void; onDismiss: () => void;
}) {
  return (
    <div className="relative rounded-[var(--radius)] border border-border bg-surface p-4">
      <button type="button" aria-label="Dismiss" className="absolute right-2 top-2 text-muted-foreground" onClick={onDismiss}>
        <X size={16} />
      </button>
      <h3 className="font-semibold">{title}</h3>
      <div className="mt-1 text-sm text-muted-foreground">{body}</div>
      <button type="button" className="mt-3 rounded-[var(--radius)] bg-primary px-3 py-1.5 text-sm font-semibold text-primary-foreground" onClick={onCta}>
        {cta}
      </button>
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

export function Milestone({ label, done }: { label: string; done: boolean }) {
  return (
    <div className="flex items-center gap-2 text-sm">
      <span className={`milestone-check flex h-5 w-5 items-center justify-center rounded-full ${done ? 'bg-success text-white' : 'bg-muted'}`} data-done={done}>
        {done && <Check size={14} />}
      </span>
      <span>{label}</span>
    </div>
  );
}
