// Small visual pieces the views share: the empty state and skeleton bars.
import type { ReactNode } from 'react';
import { PlainMark, Spark } from './Spark';
import { useMotion } from './motion';

export function EmptyState({ title, body, action, mark = true, tone = 'neutral', ghost = false }: {
  title: string; body?: ReactNode; action?: ReactNode; mark?: boolean; tone?: 'neutral' | 'danger'; ghost?: boolean;
}) {
  const { dial } = useMotion();
  return (
    <div className="flex flex-col items-center justify-center gap-3 p-8 text-center" data-tone={tone}>
      {ghost && (
        <div className="flex w-full max-w-[24rem] flex-col gap-2" aria-hidden="true">
          {[70, 90, 55].map((w) => <div key={w} className="h-3 rounded bg-muted" style={{ width: `${w}%` }} />)}
        </div>
      )}
      {mark && (dial === 0 ? <PlainMark size={44} /> : <Spark state="idle-breathe" size={44} dial={dial} decorative />)}
      <h2 className={`text-base font-semibold ${tone === 'danger' ? 'text-danger' : ''}`}>{title}</h2>
      {body && <div className="max-w-[28rem] text-sm text-muted-foreground">{body}</div>}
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
