// When the browser host stops answering, the page keeps what it shows,
// greyed and out of reach, under one banner; it comes back by itself when
// the same program answers again. Another start of the program has another
// token, which only the address it prints carries.
import { useEffect, useState, type ReactNode } from 'react';
import { type HostConnection, onHostConnection } from '../bridge/transfers';

export const RESTARTED_TEXT = 'Sonvel was started again. Open the address it printed (http://127.0.0.1:…/?token=…) to go on.';

export function HostGone({ children }: { children: ReactNode }) {
  const [state, setState] = useState<HostConnection>('connected');
  useEffect(() => onHostConnection(setState), []);
  const gone = state !== 'connected';
  return (
    <>
      {gone && (
        <div role="alert" aria-label="Sonvel is not running"
          className="fixed inset-x-0 top-0 z-50 border-b border-border bg-card px-4 py-3 text-sm font-medium shadow-sm">
          {state === 'stopped'
            ? <>Sonvel stopped. Start it again with <code>sonvel --browser</code>; this page reconnects by itself.</>
            : RESTARTED_TEXT}
        </div>
      )}
      <div className={gone ? 'h-full opacity-50 grayscale pointer-events-none select-none' : 'h-full'} aria-hidden={gone || undefined}
        data-host-gone={gone || undefined}>
        {children}
      </div>
    </>
  );
}
