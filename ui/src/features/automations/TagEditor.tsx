// A meeting's tags in its header: chips, and a dropdown to tick, add or
// delete tags. Viewers see the chips only.
import { useEffect, useRef, useState } from 'react';
import { Tag as TagIcon, Trash2, X } from 'lucide-react';
import { deleteTag, getMeetingTags, listTags, saveTag, setMeetingTags } from '../../bridge/commands.gen';
import type { Tag } from '../../bridge/records';
import { TagChip } from './TagChip';
import { nextTagColor } from './tags';
import { mirror } from '../../services/mirror';

export function TagEditor({ meetingId, readOnly, onChanged }: { meetingId: string; readOnly: boolean; onChanged?: () => void }) {
  const [tags, setTags] = useState<Tag[]>([]);
  const [mine, setMine] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const load = () => {
    listTags<Tag[]>().then((t) => setTags(t ?? []), () => {});
    getMeetingTags<string[]>({ meetingId }).then((ids) => setMine(ids ?? []), () => {});
  };
  useEffect(load, [meetingId]);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => { if (box.current && !box.current.contains(e.target as Node)) setOpen(false); };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [open]);

  const set = async (ids: string[]) => {
    setMine(ids);
    await setMeetingTags({ meetingId, tagIds: ids, addedBy: 'manual' }).catch(() => {});
    mirror().meetingTagsReplaced(meetingId, ids);
    onChanged?.();
  };
  const add = async () => {
    const n = name.trim();
    if (!n) return;
    const same = tags.find((t) => t.name.toLowerCase() === n.toLowerCase());
    let id = same?.id;
    if (!id) {
      const t = await saveTag<Tag>({ tag: { id: '', name: n, color: nextTagColor(tags.length), created_at: 0 } }).catch(() => null);
      if (!t) return;
      mirror().tagSaved(t);
      setTags((l) => [...l, t]);
      id = t.id;
    }
    setName('');
    if (!mine.includes(id)) await set([...mine, id]);
  };
  const remove = async (t: Tag) => {
    if (!window.confirm(`Delete the tag “${t.name}” from all meetings?`)) return;
    await deleteTag({ id: t.id }).catch(() => {});
    mirror().tagDeleted(t.id);
    load();
    onChanged?.();
  };

  return (
    <div ref={box} className="relative flex flex-wrap items-center gap-1">
      {mine.map((id) => {
        const t = tags.find((x) => x.id === id);
        return (
          <span key={id} className="inline-flex items-center">
            <TagChip tag={t} id={id} />
            {!readOnly && (
              <button type="button" aria-label={`Remove tag ${t?.name ?? id}`} onClick={() => void set(mine.filter((x) => x !== id))}><X size={10} /></button>
            )}
          </span>
        );
      })}
      {!readOnly && <button type="button" className="chip" aria-expanded={open} onClick={() => setOpen((o) => !o)}><TagIcon size={12} /> Tag</button>}
      {open && (
        <div role="dialog" aria-label="Tags" className="absolute left-0 top-full z-20 mt-1 w-64 rounded border border-border bg-card p-2 text-sm shadow-lg">
          {tags.length === 0 ? <p className="mb-2 text-xs text-muted-foreground">No tags yet — create one below. Tags can also drive automations (folder filing, workflows, sends).</p> : (
            <ul className="mb-2 flex flex-col gap-1">
              {tags.map((t) => (
                <li key={t.id} className="flex items-center gap-2">
                  <label className="flex flex-1 items-center gap-1"><input type="checkbox" checked={mine.includes(t.id)}
                    onChange={(e) => void set(e.target.checked ? [...mine, t.id] : mine.filter((x) => x !== t.id))} /><TagChip tag={t} id={t.id} /></label>
                  <button type="button" className="btn-icon" aria-label="Delete this tag everywhere" title="Delete this tag everywhere" onClick={() => void remove(t)}><Trash2 size={12} /></button>
                </li>
              ))}
            </ul>
          )}
          <form className="flex gap-1" onSubmit={(e) => { e.preventDefault(); void add(); }}>
            <input className="field flex-1" placeholder="New tag name…" value={name} onChange={(e) => setName(e.target.value)} />
            <button type="submit" className="btn" disabled={!name.trim()}>Add</button>
          </form>
        </div>
      )}
    </div>
  );
}
