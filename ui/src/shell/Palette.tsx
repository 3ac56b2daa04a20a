// Ctrl+K palette: actions, destinations, folders and up to six meetings.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Search } from 'lucide-react';
import { listMeetings, searchMeetings } from '../bridge/commands.gen';
import { formatDateTime } from '../bridge/format';
import type { MeetingMeta, Project } from '../bridge/records';
import { Dialog } from '../components/Dialog';
import { PALETTE_GROUPS, type PaletteAction, paletteItems } from './nav';
import { createQueryLoader } from '../components/query-loader';

export const PALETTE_DEBOUNCE_MS = 150;

export function Palette({ projects, onRun, onClose }: {
  projects: Project[]; onRun: (a: PaletteAction) => void; onClose: () => void;
}) {
  const [query, setQuery] = useState('');
  const [meetings, setMeetings] = useState<MeetingMeta[]>([]);
  const [index, setIndex] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const loader = useMemo(() => createQueryLoader<MeetingMeta[]>({
    delayMs: PALETTE_DEBOUNCE_MS,
    immediateWhenEmpty: true,
    load: (q) => (q === '' ? listMeetings<MeetingMeta[]>({ projectId: null }) : searchMeetings<MeetingMeta[]>({ query: q })),
    onResult: (v) => setMeetings(Array.isArray(v) ? v.slice(0, 6) : []),
    onError: () => setMeetings([]),
  }), []);
  useEffect(() => { loader.setQuery(''); return () => loader.dispose(); }, [loader]);

  const items = paletteItems(query, projects, meetings);
  const at = Math.min(index, Math.max(0, items.length - 1));
  useEffect(() => {
    list.current?.querySelector(`[data-index="${at}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [at]);

  const run = (i: number) => {
    const item = items[i];
    if (!item) return;
    onClose();
    onRun(item.action);
  };
  const key = (e: React.KeyboardEvent) => {
    // The palette is a dialog, which keeps keys from the page: its own shortcut closes it.
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') { e.preventDefault(); onClose(); }
    else if (e.key === 'ArrowDown') { e.preventDefault(); setIndex(Math.min(at + 1, items.length - 1)); }
    else if (e.key === 'ArrowUp') { e.preventDefault(); setIndex(Math.max(at - 1, 0)); }
    else if (e.key === 'Enter') { e.preventDefault(); run(at); }
  };
  const optionId = (i: number) => `palette-option-${i}`;
  return (
    <Dialog title="Command palette" onClose={onClose} width={560} align="top">
      <div className="-m-2 flex flex-col">
        <div className="flex items-center gap-2 border-b border-border px-2 pb-2">
          <Search size={16} aria-hidden="true" className="text-muted-foreground" />
          <input className="w-full bg-transparent py-1 text-sm outline-none" placeholder="Search meetings, folders, actions…"
            aria-label="Search meetings, folders, actions" role="combobox" aria-expanded="true" aria-controls="palette-list"
            aria-activedescendant={items.length ? optionId(at) : undefined}
            value={query} onKeyDown={key}
            onChange={(e) => { setQuery(e.target.value); setIndex(0); loader.setQuery(e.target.value.trim()); }} />
        </div>
        <ul id="palette-list" ref={list} role="listbox" aria-label="Results" className="max-h-[50vh] overflow-y-auto py-1">
          {items.length === 0 && <li className="px-3 py-6 text-center text-sm text-muted-foreground">No matches.</li>}
          {PALETTE_GROUPS.map((g) => {
            const inGroup = items.map((it, i) => ({ it, i })).filter(({ it }) => it.group === g);
            if (inGroup.length === 0) return null;
            return (
              <li key={g} role="presentation">
                <div className="px-3 pb-1 pt-2 text-xs font-semibold uppercase tracking-wide text-muted-foreground" aria-hidden="true">{g}</div>
                <ul role="group" aria-label={g}>
                  {inGroup.map(({ it, i }) => (
                    <li key={it.key} id={optionId(i)} role="option" aria-selected={i === at} data-index={i}
                      className={`flex cursor-pointer items-center justify-between gap-3 rounded px-3 py-1.5 text-sm ${i === at ? 'bg-muted' : ''}`}
                      onMouseMove={() => { if (i !== at) setIndex(i); }} onClick={() => run(i)}>
                      <span className="truncate">{it.label}</span>
                      {it.hint !== undefined && <span className="shrink-0 text-xs text-muted-foreground">{formatDateTime(it.hint)}</span>}
                    </li>
                  ))}
                </ul>
              </li>
            );
          })}
        </ul>
        <div className="border-t border-border px-3 pt-2 text-xs text-muted-foreground">↑↓ navigate · ⏎ open · esc close</div>
      </div>
    </Dialog>
  );
}
