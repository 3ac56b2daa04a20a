// When the browser host stops answering, the page keeps what it shows,
// greyed and out of reach, below one banner that pushes it down (Back and
// the title stay in sight). The banner gives the one step that always works:
// a start of `sonvel --browser` prints the address to open, the running
// program's own when it still runs.
import { useEffect, useState, type ReactNode } from 'react';
import { type HostConnection, onHostConnection } from '../bridge/transfers';

function Command() {
  return <code>sonvel --browser</code>;
}

export function HostGone({ children }: { children: ReactNode }) {
  const [state, setState] = useState<HostConnection>('connected');
  useEffect(() => onHostConnection(setState), []);
  const gone = state !== 'connected';
  return (
    <div className="flex h-full flex-col">
      {gone && (
        <div role="alert" aria-label={state === 'stopped' ? 'Sonvel is not running' : 'No key to Sonvel'}
          className="shrink-0 border-b border-border bg-card px-4 py-3 text-sm font-medium shadow-sm">
          {state === 'stopped'
            ? <>Sonvel stopped. Run <Command />, then open the address it prints.</>
            : <>This tab has no key to Sonvel. Run <Command />, then open the address it prints.</>}
        </div>
      )}
      <div className={gone ? 'min-h-0 flex-1 opacity-50 grayscale pointer-events-none select-none' : 'min-h-0 flex-1'}
        aria-hidden={gone || undefined} data-host-gone={gone || undefined}>
        {children}
      </div>
    </div>
  );
}
