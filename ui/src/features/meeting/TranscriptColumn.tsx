// The transcript beside the tabs: lines and screen images by time, search
// over speakers and text, speaker buttons that open the rename dialog.
// Only the lines near the viewport are drawn, so a long meeting opens as fast as a short one.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronUp, X } from 'lucide-react';
import { speakerColor, transcriptTime } from '../../bridge/format';
import { meetingImageUrl } from '../../bridge/files';
import type { FullMeeting, MeetingImage, Segment } from '../../bridge/records';
import { MeasuredRows, type MeasuredRowsApi } from '../../components/MeasuredRows';
import { type TranscriptItem, searchMatches, stepMatch, transcriptItems } from '../recording';

/** Lets the page bring a line into view (a line far down is not in the page until then). */
export interface TranscriptApi { reveal: (key: string) => void }

export function TranscriptColumn({ meeting, viewer, highlighted, onJump, onRename, onRemoveImage, apiRef }: {
  meeting: FullMeeting; viewer: boolean; highlighted: string | null;
  onJump: (key: string) => void; onRename: (label: string) => void; onRemoveImage: (id: string) => void;
  apiRef: { current: TranscriptApi | null };
}) {
  const rows = useRef<MeasuredRowsApi | null>(null);
  const [query, setQuery] = useState('');
  const [pos, setPos] = useState(-1);
  const items = useMemo(() => transcriptItems(meeting.segments, meeting.images), [meeting.segments, meeting.images]);
  const matches = useMemo(() => searchMatches(meeting.segments, query), [meeting.segments, query]);
  const matchSet = useMemo(() => new Set(matches), [matches]);
  // Stable callbacks keep unchanged lines from rendering again.
  const latest = useRef({ onRename, onRemoveImage });
  latest.current = { onRename, onRemoveImage };
  const rename = useCallback((label: string) => latest.current.onRename(label), []);
  const removeImage = useCallback((id: string) => latest.current.onRemoveImage(id), []);
  useLayoutEffect(() => {
    const at = new Map(items.map((it, i) => [it.key, i]));
    apiRef.current = {
      reveal: (key) => {
        const i = at.get(key);
        if (i !== undefined) rows.current?.reveal(i);
      },
    };
    return () => { apiRef.current = null; };
  }, [apiRef, items]);
  const dirPath = meeting.dir_path ?? '';

  const step = (dir: 1 | -1) => {
    const next = stepMatch(pos, matches.length, dir);
    setPos(next);
    if (next >= 0) onJump(`s${matches[next]}`);
  };

  return (
    <aside className="flex min-h-0 flex-col border-l border-border" aria-label="Transcript">
      <div className="flex items-center gap-2 border-b border-border px-4 py-2">
        <h2 className="text-sm font-bold">Transcript</h2>
        <input className="field ml-auto w-40" placeholder="Search transcript…" aria-label="Search transcript" value={query}
          onChange={(e) => { setQuery(e.target.value); setPos(-1); }}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); step(e.shiftKey ? -1 : 1); } }} />
        <span className="w-10 text-center text-xs tabular-nums text-muted-foreground" data-testid="match-counter">
          {matches.length === 0 ? '0/0' : `${pos + 1}/${matches.length}`}
        </span>
        <button type="button" className="icon-btn" aria-label="Previous match" title="Previous match" onClick={() => step(-1)}><ChevronUp size={16} /></button>
        <button type="button" className="icon-btn" aria-label="Next match" title="Next match" onClick={() => step(1)}><ChevronDown size={16} /></button>
      </div>
      <MeasuredRows<TranscriptItem> rows={items} rowKey={(it) => it.key} label="Transcript lines" apiRef={rows}
        className="min-h-0 flex-1 px-4 text-sm" estimate={(it) => (it.kind === 'image' ? 290 : 28)}
        attributes={(it) => ({
          'data-line': it.key,
          className: `transcript-line flex gap-2 rounded px-1 py-1 ${highlighted === it.key ? 'line-flash' : it.kind === 'segment' && matchSet.has(it.index) ? 'line-hit' : ''}`,
        })}
        render={(it) => (
          <Line t={it.t} segment={it.kind === 'segment' ? it.segment : undefined} image={it.kind === 'image' ? it.image : undefined}
            dirPath={dirPath} viewer={viewer} onRename={rename} onRemoveImage={removeImage} />
        )} />
    </aside>
  );
}

/** What one transcript line shows; lines whose inputs did not change are not rendered again. */
const Line = memo(function Line({ t, segment, image, dirPath, viewer, onRename, onRemoveImage }: {
  t: number; segment?: Segment; image?: MeetingImage; dirPath: string; viewer: boolean;
  onRename: (label: string) => void; onRemoveImage: (id: string) => void;
}) {
  return (
    <>
      <span className="w-10 shrink-0 font-mono text-xs leading-5 text-muted-foreground">{transcriptTime(t)}</span>
      {segment ? (
        <span className="min-w-0">
          <button type="button" className="mr-1 rounded font-semibold focus-visible:outline-2 focus-visible:outline-ring disabled:cursor-default"
            style={{ color: speakerColor(segment.speaker) }} disabled={viewer}
            title={viewer ? undefined : 'Rename this speaker (This is…)'} onClick={() => onRename(segment.speaker)}>
            {segment.speaker}
          </button>
          <span>{segment.text}</span>
        </span>
      ) : image ? (
        <figure className="relative min-w-0">
          <img className="max-h-64 rounded border border-border" src={meetingImageUrl(dirPath, image.rel_path)} alt={image.caption || 'Screen capture'} />
          <figcaption className="text-xs text-muted-foreground">{image.caption || 'Screen capture'}</figcaption>
          {!viewer && (
            <button type="button" className="icon-btn absolute right-1 top-1 bg-card" aria-label="Remove image" title="Remove image"
              onClick={() => onRemoveImage(image.id)}><X size={14} /></button>
          )}
        </figure>
      ) : null}
    </>
  );
});
