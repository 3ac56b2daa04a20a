// The top bar's bell and its panel: overdue tasks, team activity and the
// colleague hint; and the sync warning when pushes have failed for long.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Bell, CloudOff } from 'lucide-react';
import { listActionItems } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import { formatDateTime } from '../../bridge/format';
import type { ActionItem } from '../../bridge/records';
import { sessionState, watchSessionState } from '../account';
import { useWatched } from '../../components/use-watched';
import { kv } from '../../services/kv-store';
import { followNotificationPrefs, notificationPrefs } from '../../services/notification-prefs';
import { on } from '../../services/page-events';
import { KEYS } from '../../services/settings';
import type { LibraryProps } from '../../shell/slots';
import {
  LAST_SEEN_KEY, audienceOf, bellBadge, emptyText, lastSeen, nudgeText, overdueTasks, readNudge, unreadActivity,
} from './activity';
import { hostedSync, syncMessage } from './wiring';
import type { ActivityRow } from './sharing-client';
import { triggerTip } from '../../components/Dropdown';

function usePrefs() {
  const [prefs, setPrefs] = useState(notificationPrefs);
  useEffect(() => followNotificationPrefs(setPrefs), []);
  return prefs;
}

export function SyncWarning() {
  const signedIn = useWatched(sessionState, watchSessionState).session !== null;
  const [text, setText] = useState(syncMessage);
  useEffect(() => {
    const f = () => setText(syncMessage());
    const off = on('sonvel:sync-outcome-changed', f);
    const t = setInterval(f, 60_000);
    return () => { off(); clearInterval(t); };
  }, []);
  if (!text || !signedIn) return null;
  return <span role="status" className="flex items-center gap-1 text-xs text-danger" title={text}><CloudOff size={14} aria-hidden="true" />{text}</span>;
}

export function TopBarEnd(props: LibraryProps) {
  return <div className="ml-auto flex items-center gap-3"><SyncWarning /><NotificationBell {...props} /></div>;
}

export function NotificationBell({ actions, state }: LibraryProps) {
  const { user } = useWatched(sessionState, watchSessionState);
  const uid = user?.id ?? null;
  const prefs = usePrefs();
  const [open, setOpen] = useState(false);
  const [items, setItems] = useState<ActionItem[]>([]);
  const [itemsError, setItemsError] = useState<string | null>(null);
  const [activity, setActivity] = useState<ActivityRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [seen, setSeen] = useState(() => lastSeen(kv()));
  const [forMe, setForMe] = useState(false);
  const [nudge, setNudge] = useState(() => readNudge(kv()));
  const nudgeUnseen = nudge !== null && kv().getItem(KEYS.teammatesNudgeSeen) === null;
  const box = useRef<HTMLDivElement>(null);

  const load = useCallback(() => {
    setItemsError(null);
    // A failed read of the tasks shows its error, never "all caught up".
    listActionItems<ActionItem[]>({ meetingId: null }).then((l) => setItems(Array.isArray(l) ? l : []), (e) => setItemsError(errorText(e)));
    if (!uid) { setActivity([]); return; }
    setError(null);
    hostedSync().notifications().then(setActivity, (e) => setError(errorText(e)));
  }, [uid]);
  useEffect(load, [load, state.refresh]);

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => { if (box.current && !box.current.contains(e.target as Node)) setOpen(false); };
    const esc = (e: KeyboardEvent) => { if (e.key === 'Escape') setOpen(false); };
    document.addEventListener('mousedown', away);
    document.addEventListener('keydown', esc);
    return () => { document.removeEventListener('mousedown', away); document.removeEventListener('keydown', esc); };
  }, [open]);

  const overdue = prefs.overdueTasks ? overdueTasks(items, new Date()) : [];
  const team = prefs.teamActivity ? activity ?? [] : [];
  const unread = uid ? unreadActivity(team, seen, uid) : [];
  const badge = bellBadge({ showOverdue: prefs.overdueTasks, overdue: overdue.length, unread: unread.length, nudgeUnseen });
  const shown = forMe ? team.filter((r) => audienceOf(r, uid) === 'you') : team;

  const toggle = () => {
    if (!open) {
      const now = Date.now();
      kv().setItem(LAST_SEEN_KEY, String(now));
      if (nudge) kv().setItem(KEYS.teammatesNudgeSeen, '1');
      load();
      setTimeout(() => setSeen(now), 0);
    }
    setOpen(!open);
  };
  const openMeeting = async (id: string | null) => {
    if (!id) return;
    setOpen(false);
    if (uid) await hostedSync().pullMeeting(uid, id).catch(() => {});
    actions.openMeeting(id);
  };

  return (
    <div ref={box} className="relative">
      <button type="button" className="relative rounded p-1.5 hover:bg-muted" aria-label="Notifications" aria-expanded={open}
        title={triggerTip(open, badge?.kind === 'count' ? badge.title : 'Notifications')} onClick={toggle}>
        <Bell size={18} aria-hidden="true" />
        {badge?.kind === 'count' && <span data-badge="count" className="absolute -right-1 -top-1 rounded-full bg-danger px-1 text-[10px] text-white">{badge.count}</span>}
        {badge?.kind === 'dot' && <span data-badge="dot" aria-label="Unread activity" className="absolute right-0.5 top-0.5 h-2 w-2 rounded-full bg-danger" />}
      </button>
      {open && (
        <div role="dialog" aria-label="Notifications" className="absolute right-0 z-30 mt-2 w-96 rounded-[var(--radius)] border border-border bg-card p-3 text-sm shadow-xl">
          <div className="flex items-center gap-2">
            <h2 className="flex-1 font-semibold">Notifications</h2>
            {uid && prefs.teamActivity && (
              <div role="group" aria-label="Show" className="flex gap-1">
                <button type="button" className="btn py-0" aria-pressed={!forMe} onClick={() => setForMe(false)}>All</button>
                <button type="button" className="btn py-0" aria-pressed={forMe} onClick={() => setForMe(true)}>For me</button>
              </div>
            )}
          </div>
          {nudge && kv().getItem(KEYS.teammatesDismissed) === null && (
            <div className="mt-2 rounded border border-border p-2">
              <p className="font-medium">{nudgeText(nudge)}</p>
              <p className="text-muted-foreground">Share a folder from Settings → Team to collaborate.</p>
              <button type="button" className="btn mt-1 py-0" onClick={() => { kv().setItem(KEYS.teammatesDismissed, '1'); setNudge(null); }}>Dismiss</button>
            </div>
          )}
          {itemsError !== null && <p role="alert" className="mt-2">{itemsError} <button type="button" className="btn py-0" onClick={load}>Retry</button></p>}
          {overdue.length > 0 && (
            <section className="mt-2" aria-label="Overdue tasks">
              <h3 className="font-semibold">Overdue tasks ({overdue.length})</h3>
              <ul>
                {overdue.map((t) => (
                  <li key={t.id}><button type="button" className="w-full text-left hover:underline" onClick={() => void openMeeting(t.meeting_id)}>
                    {t.title} · due {t.due}{t.assignee_name ? ` · ${t.assignee_name}` : ''}
                  </button></li>
                ))}
              </ul>
            </section>
          )}
          {!uid ? <p className="mt-2 text-muted-foreground">Sign in (Settings → Account) to see your team's activity.</p>
            : !prefs.teamActivity ? null
              // One Retry reads both: the tasks' error above stands for this one too.
              : error ? (itemsError !== null ? null : <p role="alert" className="mt-2">{error} <button type="button" className="btn py-0" onClick={load}>Retry</button></p>)
                : activity === null ? <p className="mt-2">Loading…</p>
                  : shown.length === 0 ? (itemsError !== null ? null : <p className="mt-2 text-muted-foreground">{emptyText({ forMe, hasOverdue: overdue.length > 0 })}</p>)
                    : (
                      <ul className="mt-2 flex flex-col gap-2" aria-label="Team activity">
                        {shown.map((r, i) => {
                          const who = audienceOf(r, uid);
                          return (
                            <li key={`${r.created_at}-${i}`}>
                              <button type="button" className="w-full text-left" onClick={() => void openMeeting(r.meeting_id)}>
                                <span className="font-medium">{r.title}</span>
                                {who === 'you' && <span className="ml-2 rounded bg-muted px-1 text-xs">for you</span>}
                                {who === 'team' && <span className="ml-2 rounded bg-muted px-1 text-xs" title="Visible to everyone in the folder">team</span>}
                                {r.body && <span className="block text-muted-foreground">{r.body}</span>}
                                <span className="block text-xs text-muted-foreground">{r.actor_name || 'A teammate'} · {formatDateTime(Date.parse(r.created_at))}</span>
                              </button>
                            </li>
                          );
                        })}
                      </ul>
                    )}
        </div>
      )}
    </div>
  );
}
