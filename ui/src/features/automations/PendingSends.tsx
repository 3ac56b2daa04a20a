// Sends that tag automations queued for approval: a strip under one
// meeting's header, or the full list of the automations view. Approving
// sends the meeting; both approving and dismissing close the run here and on
// the hosted copy.
import { useCallback, useEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { listMeetings, listTags, updateAutomationRunStatus } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { MeetingMeta, Tag } from '../../bridge/records';
import { TagChip } from './TagChip';
import { pendingSends, pendingText, sendOf, type PendingRun } from '../sharing';
import { collaboration } from '../../services/collaboration';
import { outside } from '../sharing';

const runKey = (r: PendingRun) => `${r.meeting_id}|${r.tag_id}|${r.action}`;

async function closeRun(run: PendingRun, status: 'done' | 'dismissed'): Promise<void> {
  await Promise.all([
    outside().hosted.setRunStatus(run, status).catch(() => {}),
    updateAutomationRunStatus({ meetingId: run.meeting_id, tagId: run.tag_id, action: run.action, status }).catch(() => {}),
  ]);
}

/** `meetingId` set: the strip of that meeting; null: the full list. `version` changes read it again. */
export function PendingSends({ meetingId = null, version = 0, onChanged }: { meetingId?: string | null; version?: number; onChanged?: () => void }) {
  const full = meetingId === null;
  const signedIn = collaboration().signedIn();
  const [runs, setRuns] = useState<PendingRun[] | null>(null);
  const [tags, setTags] = useState<Tag[]>([]);
  const [titles, setTitles] = useState<Map<string, string>>(new Map());
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<{ key: string; text: string; failed: boolean } | null>(null);

  const load = useCallback(async () => {
    if (!signedIn) return;
    try {
      const [r, t, m] = await Promise.all([
        outside().hosted.pendingRuns(meetingId),
        listTags<Tag[]>().catch(() => []),
        full ? listMeetings<MeetingMeta[]>({ projectId: null }).catch(() => []) : Promise.resolve([] as MeetingMeta[]),
      ]);
      setRuns(pendingSends(Array.isArray(r) ? r : []));
      setTags(Array.isArray(t) ? t : []);
      setTitles(new Map((Array.isArray(m) ? m : []).map((x) => [x.id, x.title])));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  }, [signedIn, meetingId, full]);
  useEffect(() => { void load(); }, [load, version]);

  const finish = async (text: string, key: string) => {
    setOutcome({ key, text, failed: false });
    onChanged?.();
    await load();
  };

  const approve = async (run: PendingRun) => {
    if (busy) return;
    const key = runKey(run);
    const send = sendOf(run)!;
    setBusy(key);
    setOutcome(null);
    try {
      const r = await outside().sends.send(run.meeting_id, {
        destination: send.destination!, target: send.target ?? null,
        ...(send.includeTranscript === undefined ? {} : { includeTranscript: send.includeTranscript }),
      }, { interactive: true });
      await closeRun(run, 'done');
      await finish(r?.alreadySent ? 'Already sent earlier — marked done.' : 'Sent.', key);
    } catch (e) {
      setOutcome({ key, text: errorText(e) || 'Send failed.', failed: true });
    } finally {
      setBusy(null);
    }
  };

  const dismiss = async (run: PendingRun) => {
    await closeRun(run, 'dismissed');
    await finish('', runKey(run));
  };

  if (!signedIn) return full ? <p className="text-sm text-muted-foreground">Sign in to review pending sends.</p> : null;
  if (error) return <p role="alert" className="text-sm text-danger">{error}</p>;
  if (runs === null) return full ? <p className="text-sm text-muted-foreground">Loading…</p> : null;
  if (runs.length === 0) {
    if (!full) return outcome?.text ? <p role="status" className="px-5 py-2 text-sm">{outcome.text}</p> : null;
    return (
      <div>
        {outcome?.text && <p role="status" className="mb-2 text-sm">{outcome.text}</p>}
        <p className="text-sm text-muted-foreground">Nothing waiting for approval.</p>
      </div>
    );
  }
  return (
    <section className={full ? '' : 'border-b border-border bg-muted/40 px-5 py-2'} aria-label="Pending sends">
      {!full && <h2 className="mb-1 text-sm font-semibold">Automation wants to send this meeting</h2>}
      {outcome?.text && <p role={outcome.failed ? 'alert' : 'status'} className={`mb-1 text-sm ${outcome.failed ? 'text-danger' : ''}`}>{outcome.text}</p>}
      <ul className="flex flex-col gap-1">
        {runs.map((r) => {
          const key = runKey(r);
          return (
            <li key={key} className="flex flex-wrap items-center gap-2 rounded border border-border bg-card px-2 py-1 text-sm" data-testid="pending-send">
              <span className="flex-1">{pendingText(r, full ? titles.get(r.meeting_id) ?? r.meeting_id : undefined)}</span>
              <TagChip tag={tags.find((t) => t.id === r.tag_id)} id={r.tag_id} />
              <button type="button" className="btn-primary" disabled={busy !== null} onClick={() => void approve(r)}>
                {busy === key && <Loader2 size={14} className="animate-spin" />} Approve &amp; send
              </button>
              <button type="button" className="btn" disabled={busy !== null} onClick={() => void dismiss(r)}>Dismiss</button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
