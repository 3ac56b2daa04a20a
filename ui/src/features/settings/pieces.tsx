// The shared card layout of the settings tabs and the small controls in it.
import { createContext, useContext, type ReactNode } from 'react';

/** Every successful change calls this: the header flashes "Saved". */
export const SavedContext = createContext<() => void>(() => {});
export const useSaved = () => useContext(SavedContext);

export function Card({ icon, title, description, children, tour }: {
  icon?: ReactNode; title: string; description?: ReactNode; children?: ReactNode; tour?: string;
}) {
  return (
    <section aria-label={title} data-tour-id={tour} className="rounded-[var(--radius)] border border-border bg-card p-5 shadow-sm">
      <div className="flex items-start gap-3">
        {icon && <div className="mt-0.5 text-muted-foreground" aria-hidden="true">{icon}</div>}
        <div className="min-w-0 flex-1">
          <h2 className="font-semibold">{title}</h2>
          {description && <p className="mt-1 text-sm text-muted-foreground">{description}</p>}
        </div>
      </div>
      {children && <div className="mt-4 flex flex-col gap-3 text-sm">{children}</div>}
    </section>
  );
}

export function Check({ label, checked, onChange, note, disabled, children }: {
  label: string; checked: boolean; onChange: (v: boolean) => void; note?: ReactNode; disabled?: boolean; children?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1">
      <label className="flex items-start gap-2">
        <input type="checkbox" className="mt-0.5" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
        <span className="font-medium">{label}</span>
      </label>
      {note && <p className="ml-6 text-xs text-muted-foreground">{note}</p>}
      {children && <div className="ml-6">{children}</div>}
    </div>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="text-xs text-muted-foreground">{children}</p>;
}

/** An error text; with `onRetry`, a failed read that offers to read again. */
export function ErrorLine({ text, onRetry }: { text: string | null | undefined; onRetry?: () => void }) {
  if (!text) return null;
  if (!onRetry) return <p role="alert" className="text-xs text-danger">{text}</p>;
  return (
    <p role="alert" className="flex items-center gap-2 text-xs text-danger">
      <span>{text}</span>
      <button type="button" className="btn py-0" onClick={onRetry}>Retry</button>
    </p>
  );
}

export function Select<T extends string | number>({ label, value, options, onChange, title, disabled }: {
  label: string; value: T; options: readonly { value: T; label: string }[]; onChange: (v: T) => void; title?: string; disabled?: boolean;
}) {
  return (
    <label className="flex flex-col gap-1">
      <span className="font-medium">{label}</span>
      <select className="field" value={String(value)} title={title} disabled={disabled}
        onChange={(e) => {
          const o = options.find((x) => String(x.value) === e.target.value);
          if (o) onChange(o.value);
        }}>
        {options.map((o) => <option key={String(o.value)} value={String(o.value)}>{o.label}</option>)}
      </select>
    </label>
  );
}
