// Taking one meeting beyond this computer: private web links (created,
// copied, revoked) and the send to Dovmer. Every failure is shown in its
// dialog as the service's text; nothing is retried.
import { useCallback, useEffect, useState } from 'react';
import { useCopiedFlash } from '../../components/use-copied-flash';
import { Check, Copy, Loader2, X } from 'lucide-react';
import { services } from '../../bridge/config';
import { errorText } from '../../bridge/invoke';
import { Dialog } from '../../components/Dialog';
import { track } from '../../services/track';
import {
  SHARE_TEXTS, activeLinks, alreadySentText, createLink, linkBadges, linkUrl, sentText, type Expiry, type ShareLink,
} from './links';
import { collaboration } from '../../services/collaboration';
import { outside } from './outside-services';

function Frame({ title, onClose, children }: { title: string; onClose: () => void; children: React.ReactNode }) {
  return (
    <Dialog title={title} onClose={onClose} width={520}>
      <div className="mb-3 flex items-start gap-2">
        <h2 className="flex-1 text-lg font-bold">{title}</h2>
        <button type="button" className="icon-btn h-7 w-7" aria-label="Close" title="Close" onClick={onClose}><X size={16} /></button>
      </div>
      {children}
    </Dialog>
  );
}

const EXPIRIES: [Expiry, string][] = [['never', 'Never'], ['7', 'In 7 days'], ['30', 'In 30 days']];

export function ShareLinkDialog({ meetingId, onClose }: { meetingId: string; onClose: () => void }) {
  const [links, setLinks] = useState<ShareLink[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [expiry, setExpiry] = useState<Expiry>('never');
  const [creating, setCreating] = useState(false);
  const { copied, flash: flashCopied } = useCopiedFlash<string>();

  const load = useCallback(async () => {
    try {
      setLinks(activeLinks(await outside().hosted.listLinks(meetingId), Date.now()));
    } catch (e) {
      setLinks([]);
      setError(errorText(e));
    }
  }, [meetingId]);
  useEffect(() => { void load(); }, [load]);

  const create = async () => {
    if (creating) return;
    setCreating(true);
    setError(null);
    const c = collaboration();
    const hosted = outside().hosted;
    try {
      await createLink(meetingId, { password, expiry }, {
        base: services().webAppUrl, accessToken: () => c.accessToken(), fetch: (input, init) => fetch(input, init), userId: () => c.userId(),
        pushMeeting: (id) => hosted.pushMeeting(id), insertLink: (row) => hosted.insertLink(row), track, now: () => Date.now(),
      });
      setPassword('');
      setExpiry('never');
      await load();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  const revoke = async (link: ShareLink) => {
    if (!window.confirm(SHARE_TEXTS.revoke)) return;
    setError(null);
    try {
      await outside().hosted.revokeLink(link.id, new Date().toISOString());
      await load();
    } catch (e) { setError(errorText(e)); }
  };

  const copy = async (link: ShareLink, url: string) => {
    try {
      await navigator.clipboard.writeText(url);
      flashCopied(link.id);
    } catch (e) { setError(errorText(e)); }
  };

  return (
    <Frame title="Share a private link" onClose={onClose}>
      <p className="text-sm text-muted-foreground">{SHARE_TEXTS.intro}</p>
      {error && <p role="alert" className="mt-3 text-sm text-danger">{error}</p>}
      {links === null ? (
        <div className="mt-4 flex justify-center"><Loader2 className="animate-spin text-muted-foreground" aria-label="Loading links" /></div>
      ) : links.length > 0 && (
        <section className="mt-4" aria-label="Active links">
          <h3 className="mb-2 text-sm font-semibold">Active links</h3>
          <ul className="flex flex-col gap-2">
            {links.map((l) => {
              const url = linkUrl(services().webAppUrl, l.token);
              return (
                <li key={l.id} className="rounded-[var(--radius)] border border-border p-2" data-testid="share-link">
                  <div className="flex items-center gap-2">
                    <input className="field flex-1 text-xs" readOnly value={url} aria-label="Link" onFocus={(e) => e.target.select()} />
                    <button type="button" className="icon-btn" aria-label="Copy link" title="Copy link" onClick={() => void copy(l, url)}>
                      {copied === l.id ? <Check size={16} /> : <Copy size={16} />}
                    </button>
                    <button type="button" className="btn" onClick={() => void revoke(l)}>Revoke link</button>
                  </div>
                  <div className="mt-1 flex flex-wrap gap-1">
                    {linkBadges(l).map((b) => <span key={b} className="chip text-xs">{b}</span>)}
                  </div>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      <section className="mt-4 flex flex-col gap-2" aria-label="New link">
        <h3 className="text-sm font-semibold">New link</h3>
        <label className="flex flex-col gap-1 text-sm">Password (optional)
          <input type="password" className="field" placeholder="Leave blank for no password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-sm">Expires
          <select className="field w-auto" value={expiry} onChange={(e) => setExpiry(e.target.value as Expiry)}>
            {EXPIRIES.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
          </select>
        </label>
        <div className="flex justify-end">
          <button type="button" className="btn-primary" disabled={creating} onClick={() => void create()}>
            {creating && <Loader2 size={14} className="animate-spin" />} Create link
          </button>
        </div>
      </section>
    </Frame>
  );
}

type Phase = { kind: 'ready' } | { kind: 'sending'; resend: boolean } | { kind: 'already'; text: string } | { kind: 'sent'; text: string };

export function DovmerDialog({ meetingId, onClose }: { meetingId: string; onClose: () => void }) {
  const [withTranscript, setWithTranscript] = useState(false);
  const [phase, setPhase] = useState<Phase>({ kind: 'ready' });
  const [error, setError] = useState<string | null>(null);
  useEffect(() => { track('feature_used', { feature: 'dovmer_send', action: 'opened' }); }, []);

  const send = async (resend: boolean) => {
    setError(null);
    setPhase({ kind: 'sending', resend });
    try {
      const r = await outside().sends.dovmer(meetingId, { includeTranscript: withTranscript, resend, interactive: true });
      setPhase(r.alreadySent ? { kind: 'already', text: alreadySentText(r) } : { kind: 'sent', text: sentText(r) });
    } catch (e) {
      setError(errorText(e));
      setPhase(resend ? { kind: 'already', text: '' } : { kind: 'ready' });
    }
  };

  const sending = phase.kind === 'sending';
  const again = phase.kind === 'already' || (sending && phase.resend);
  return (
    <Frame title="Send to Dovmer for proposed actions" onClose={onClose}>
      <p className="text-sm text-muted-foreground">
        Sends the title, date, attendees, summary, your notes and approved action items to your Dovmer account, which proposes email drafts, tasks and calendar holds for you to approve there. If the meeting has no summary yet, one is generated first.
      </p>
      {phase.kind !== 'sent' && (
        <label className="mt-3 flex items-start gap-2 text-sm">
          <input type="checkbox" checked={withTranscript} disabled={sending} onChange={(e) => setWithTranscript(e.target.checked)} />
          <span>Include the full transcript <span className="text-muted-foreground">(better suggestions; very long transcripts are trimmed to the most recent part)</span></span>
        </label>
      )}
      {phase.kind === 'already' && phase.text && <p role="status" className="mt-3 text-sm">{phase.text}</p>}
      {phase.kind === 'sent' && <p role="status" className="mt-3 text-sm">{phase.text}</p>}
      {error && <p role="alert" className="mt-3 text-sm text-danger">{error}</p>}
      <div className="mt-4 flex justify-end gap-2">
        {phase.kind === 'sent' ? (
          <button type="button" className="btn-primary" onClick={onClose}>Done</button>
        ) : (
          <>
            <button type="button" className="btn" onClick={onClose}>Cancel</button>
            <button type="button" className="btn-primary" disabled={sending} onClick={() => void send(again)}>
              {sending ? 'Sending…' : again ? 'Send again' : 'Send'}
            </button>
          </>
        )}
      </div>
    </Frame>
  );
}
