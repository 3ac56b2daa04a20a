// A long list drawn a screenful at a time; rows far down stay reachable by
// scrolling and by the keyboard (the row is scrolled in before it gets focus).
// Rows have the height `size` gives them: measuring each one cost smooth scrolling.
import { useRef, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';

export interface VirtualRowsApi {
  focusRow: (index: number) => void;
  /** Brings a row into view (drawing it first when it was not). */
  scrollToRow: (index: number, align?: 'start' | 'center' | 'end' | 'auto') => void;
}

export function VirtualRows<R>({ rows, rowKey, size, render, label, apiRef }: {
  rows: readonly R[]; rowKey: (r: R) => string; size: (r: R) => number; label: string;
  render: (r: R, index: number) => ReactNode; apiRef?: { current: VirtualRowsApi | null };
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => size(rows[i]),
    getItemKey: (i) => rowKey(rows[i]),
    overscan: 6,
  });
  if (apiRef) {
    apiRef.current = {
      focusRow: (index) => {
        v.scrollToIndex(index, { align: 'auto' });
        const tryFocus = (left: number) => {
          const el = scroller.current?.querySelector<HTMLElement>(`[data-row="${index}"]`);
          if (el) el.focus();
          else if (left > 0) requestAnimationFrame(() => tryFocus(left - 1));
        };
        tryFocus(10);
      },
      scrollToRow: (index, align = 'auto') => v.scrollToIndex(index, { align }),
    };
  }
  return (
    <div ref={scroller} className="h-full overflow-y-auto" data-virtual-list="">
      <div role="list" aria-label={label} style={{ height: v.getTotalSize(), position: 'relative' }}>
        {v.getVirtualItems().map((item) => (
          <div key={item.key} role="listitem" data-index={item.index}
            style={{ position: 'absolute', top: 0, left: 0, width: '100%', height: item.size, overflow: 'hidden', contain: 'strict', transform: `translateY(${item.start}px)` }}>
            {render(rows[item.index], item.index)}
          </div>
        ))}
      </div>
    </div>
  );
}
