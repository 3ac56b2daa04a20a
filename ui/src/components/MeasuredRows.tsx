// A long list of rows of uneven height drawn a screenful at a time: only the
// rows near the viewport are in the page, each measured as drawn (and again
// when it changes size, say when its picture loads), so a wrapped line takes
// the room it needs and is never cut. `estimate` only places rows not yet drawn.
import { type LiHTMLAttributes, type ReactNode, useLayoutEffect, useRef } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';

export interface MeasuredRowsApi {
  /** Brings a row to the centre, drawing it first when it was not. */
  reveal: (index: number) => void;
  /** Scrolls to the last row; it stays there while rows near the end settle their size. */
  toEnd: () => void;
}

/** Attributes of a row's own `li` (class, data-*); position and size belong to the list. */
export type RowAttributes = Omit<LiHTMLAttributes<HTMLLIElement>, 'style' | 'ref'> & { [data: `data-${string}`]: string | undefined };

export function MeasuredRows<R>({ rows, rowKey, estimate, attributes, render, label, className, testId, gap = 8, followEnd = false, apiRef }: {
  rows: readonly R[]; rowKey: (r: R) => string; estimate: (r: R) => number;
  attributes?: (r: R) => RowAttributes; render: (r: R) => ReactNode;
  label: string; className?: string; testId?: string;
  /** Room above the first row and below the last one, in px. */
  gap?: number;
  /** Keeps the end in view while the last rows measure themselves (a list that follows its newest row). */
  followEnd?: boolean;
  apiRef?: { current: MeasuredRowsApi | null };
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => estimate(rows[i]),
    getItemKey: (i) => rowKey(rows[i]),
    paddingStart: gap,
    paddingEnd: gap,
    overscan: 8,
    anchorTo: followEnd ? 'end' : 'start',
  });
  useLayoutEffect(() => {
    if (!apiRef) return;
    // While a smooth scroll travels, only rows near its target are measured (so
    // the target does not drift); rows drawn on the way keep their estimate and
    // would overlap. Once it ends they are measured and, when it landed and that
    // moved the target, the target is centred again; a newer scroll takes over.
    let latest = 0;
    const settle = (index: number, reached: boolean) => {
      let moved = false;
      for (const el of v.elementsCache.values()) {
        if (!el.isConnected) continue;
        const i = v.indexFromElement(el);
        const height = (el as HTMLElement).offsetHeight;
        if (v.itemSizeCache.get(v.options.getItemKey(i)) === height) continue;
        v.resizeItem(i, height);
        moved = true;
      }
      if (moved && reached) v.scrollToIndex(index, { align: 'center' });
    };
    apiRef.current = {
      reveal: (index) => {
        const mine = ++latest;
        v.scrollToIndex(index, { align: 'center', behavior: 'smooth', onSettled: (reached) => { if (mine === latest) settle(index, reached); } });
      },
      toEnd: () => { latest++; v.scrollToEnd(); },
    };
    return () => { apiRef.current = null; };
  }, [apiRef, v]);

  return (
    <div ref={scroller} className={`overflow-y-auto ${className ?? ''}`} data-testid={testId}>
      <ol aria-label={label} style={{ height: v.getTotalSize(), position: 'relative' }}>
        {v.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <li key={item.key} {...attributes?.(row)} ref={v.measureElement} data-index={item.index}
              style={{ position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${item.start}px)` }}>
              {render(row)}
            </li>
          );
        })}
      </ol>
    </div>
  );
}
