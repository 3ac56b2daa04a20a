// Temporary stand-ins for the keyed job store and the confirmation dialog
// until the shared ones land; removed when they do.
import { useEffect, useState } from 'react';

export type JobState =
  | { status: 'idle' }
  | { status: 'running'; meta?: unknown }
  | { status: 'done'; meta?: unknown; result: unknown }
  | { status: 'error'; meta?: unknown; error: string };

interface Job<T> { meta?: unknown; run: () => Promise<T>; onSuccess?: (r: T) => Promise<void> | void; onError?: (e: unknown) => void }

const states = new Map<string, JobState>();
const subs = new Set<() => void>();
const changed = () => { for (const s of [...subs]) s(); };

export const jobStore = {
  state(key: string): JobState { return states.get(key) ?? { status: 'idle' }; },
  subscribe(fn: () => void) { subs.add(fn); return () => { subs.delete(fn); }; },
  clear(key: string) { states.delete(key); changed(); },
  async run<T>(key: string, job: Job<T>): Promise<void> {
    if (jobStore.state(key).status === 'running') return;
    states.set(key, { status: 'running', meta: job.meta });
    changed();
    try {
      const result = await job.run();
      states.set(key, { status: 'done', meta: job.meta, result });
      changed();
      await job.onSuccess?.(result);
    } catch (e) {
      states.set(key, { status: 'error', meta: job.meta, error: e instanceof Error ? e.message : String(e) });
      changed();
      job.onError?.(e);
    }
  },
};

export function useJob(key: string): JobState {
  const [, bump] = useState(0);
  useEffect(() => jobStore.subscribe(() => bump((n) => n + 1)), []);
  return jobStore.state(key);
}

export function ConfirmDialog({ title, body, confirmLabel, onConfirm, onClose }: {
  title: string; body: string; confirmLabel: string; onConfirm: () => Promise<void> | void; onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try { await onConfirm(); onClose(); } catch (e) { setError(e instanceof Error ? e.message : String(e)); setBusy(false); }
  };
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" onKeyDown={(e) => { if (e.key === 'Escape') onClose(); }}>
      <div role="alertdialog" aria-modal="true" aria-label={title} className="max-w-md rounded-[var(--radius)] bg-card p-5 shadow-xl">
        <h2 className="text-base font-bold">{title}</h2>
        <p className="mt-2 text-sm text-muted-foreground">{body}</p>
        {error && <p role="alert" className="mt-2 text-sm text-danger">{error}</p>}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" autoFocus className="btn" onClick={onClose}>Cancel</button>
          <button type="button" className="btn btn-danger" disabled={busy} onClick={() => void confirm()}>{confirmLabel}</button>
        </div>
      </div>
    </div>
  );
}
