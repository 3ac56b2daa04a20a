// One meeting in a list: opens on click or Enter, carries its id when dragged,
// its menu opens on right click, the context-menu key or Shift+F10.
import { safeTagColor } from '../automations';
import { memo, useMemo, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import { Star } from 'lucide-react';
import { formatDateTime } from '../../bridge/format';
import type { MeetingMeta, Tag } from '../../bridge/records';
import { lateTranscriptionText } from '../../shell/late-transcription';
import { MEETING_DRAG } from './library';

/** Height of a row in the virtual lists: the title line, and room for two snippet lines when there is one. */
export function rowHeight(m: MeetingMeta): number { return m.snippet ? 80 : 48; }

export interface RowHandlers {
  open: (m: MeetingMeta) => void;
  star?: (m: MeetingMeta) => void;
  menu?: (m: MeetingMeta, x: number, y: number) => void;
  /** Moves focus to the row `step` away (keyboard). */
  move: (index: number, step: number) => void;
}

/** Handlers that keep their identity while reading the latest ones, so rows redraw only when their meeting changed. */
export function useRowHandlers(latest: RowHandlers): RowHandlers {
  const ref = useRef(latest);
  ref.current = latest;
  return useMemo(() => ({
    open: (m) => ref.current.open(m),
    star: latest.star ? (m) => ref.current.star?.(m) : undefined,
    menu: latest.menu ? (m, x, y) => ref.current.menu?.(m, x, y) : undefined,
    move: (i, step) => ref.current.move(i, step),
  }), [Boolean(latest.star), Boolean(latest.menu)]); // eslint-disable-line react-hooks/exhaustive-deps
}

export const MeetingRow = memo(function MeetingRow({ meeting: m, fullDate, tags, index, on, transcribing }: {
  meeting: MeetingMeta; fullDate: boolean; tags?: Tag[]; index: number; on: RowHandlers;
  /** Percent done while the recording's words are still being transcribed. */
  transcribing?: number;
}) {
  const onOpen = () => on.open(m);
  const onStar = on.star && (() => on.star!(m));
  const onMenu = on.menu && ((x: number, y: number) => on.menu!(m, x, y));
  const onMove = on.move;
  const key = (e: KeyboardEvent<HTMLButtonElement>) => {
    if ((e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) && onMenu) {
      e.preventDefault();
      const r = e.currentTarget.getBoundingClientRect();
      onMenu(r.left + 24, r.top + r.height / 2);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      onMove(index, e.key === 'ArrowDown' ? 1 : -1);
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      onMove(index, e.key === 'Home' ? -Infinity : Infinity);
    }
  };
  const context = (e: MouseEvent) => { if (onMenu) { e.preventDefault(); onMenu(e.clientX, e.clientY); } };
  return (
    <div className="group relative mx-2 flex items-start rounded-[var(--radius)] hover:bg-muted" onContextMenu={context}
      draggable onDragStart={(e) => { e.dataTransfer.setData(MEETING_DRAG, m.id); e.dataTransfer.effectAllowed = 'move'; }}>
      <button type="button" data-row={index} className="min-w-0 flex-1 rounded-[var(--radius)] px-3 py-2 text-left"
        title="Open — right-click for more actions" onClick={onOpen} onKeyDown={key}>
        <span className="flex items-baseline gap-2">
          <span className="truncate font-semibold">{m.title || 'Untitled'}</span>
          <span className="shrink-0 text-xs text-muted-foreground">{formatDateTime(m.created_at, !fullDate)}</span>
          {m.has_summary && <span className="shrink-0 rounded bg-muted px-1.5 text-[11px] font-semibold">Summary</span>}
          {transcribing !== undefined && <span className="shrink-0 rounded bg-muted px-1.5 text-[11px]" role="status">{lateTranscriptionText(transcribing)}</span>}
          {tags?.map((t) => { const c = safeTagColor(t.color); return <span key={t.id} className="shrink-0 rounded-full px-2 text-[11px]" style={{ color: c, background: `${c}22` }}>{t.name}</span>; })}
        </span>
        {m.snippet && <span className="mt-0.5 line-clamp-2 block text-sm text-muted-foreground">{m.snippet}</span>}
      </button>
      {onStar && (
        <button type="button" className={`icon-btn mr-2 mt-2 ${m.is_favorite ? 'text-warning' : 'opacity-0 focus:opacity-100 group-hover:opacity-100'}`}
          aria-label={m.is_favorite ? 'Remove star' : 'Star this meeting'} title={m.is_favorite ? 'Remove star' : 'Star this meeting'}
          aria-pressed={m.is_favorite} onClick={onStar}>
          <Star size={15} fill={m.is_favorite ? 'currentColor' : 'none'} />
        </button>
      )}
    </div>
  );
});
