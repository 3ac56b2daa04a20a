// The "Connections" tab: Sonvel cloud sync, the Microsoft work account and
// notetakers from other meeting tools.
import { useEffect, useState } from 'react';
import { Cloud, Link, Monitor } from 'lucide-react';
import { errorText } from '../../bridge/invoke';
import { formatDateTime } from '../../bridge/format';
import { services } from '../../bridge/config';
import { DEVICE_WORD, SECRET_STORE_WORD } from '../../bridge/platform';
import { host } from '../../host';
import { sessionState, watchSessionState } from '../account';
import { useWatched } from '../../components/use-watched';
import { on } from '../../services/page-events';
import { settings } from '../../services/settings';
import { plural } from './format';
import { Card, Check, ErrorLine, Note, Select, useSaved } from './pieces';
import { type MsAccount, settingsSeams } from '../../shell/settings-seams';

const SYNC_CLASS_TEXT: Record<string, string> = {
  auth: 'You\'re signed out of Sonvel cloud — sign in again to resume syncing.',
  offline: 'Sonvel cloud unreachable — check your internet connection.',
  denied: `Sonvel cloud refused some meetings (no permission to write them) — they're safe on this ${DEVICE_WORD}.`,
};

function SyncCard() {
  const { session } = useWatched(sessionState, watchSessionState);
  const [outcome, setOutcome] = useState(() => settingsSeams().syncOutcome());
  const [syncing, setSyncing] = useState(false);
  useEffect(() => {
    return on('sonvel:sync-outcome-changed', () => setOutcome(settingsSeams().syncOutcome()));
  }, []);
  const date = (ms: number | undefined) => (typeof ms === 'number' ? formatDateTime(ms) : '');
  return (
    <Card icon={<Cloud size={18} />} title="Sonvel cloud"
      description={`Meetings you record are stored on this ${DEVICE_WORD} first, then pushed to your Sonvel account so they are backed up and shareable. If that push ever stops working, it shows here.`}>
      {!session ? <p>Not signed in — nothing is syncing. Meetings stay on this {DEVICE_WORD} only.</p>
        : !outcome ? <p>No sync has run yet in this session.</p>
          : outcome.ok ? (
            <>
              <p>Last sync {date(outcome.at)} — everything on this {DEVICE_WORD} is in your Sonvel account.</p>
              {(outcome.skipped ?? 0) > 0 && <Note>{outcome.skipped === 1 ? '1 meeting or folder belongs to another Sonvel account and wasn\'t uploaded.'
                : `${outcome.skipped} meetings or folders belong to other Sonvel accounts and weren't uploaded.`}</Note>}
            </>
          ) : (
            <>
              <p className="font-medium">Sync failing since {date(outcome.since ?? outcome.at)}</p>
              <p>{SYNC_CLASS_TEXT[outcome.errorClass ?? ''] ?? `Sonvel cloud isn't responding — your meetings are safe on this ${DEVICE_WORD} and will sync once it's back.`}</p>
              <Note>{[outcome.errorClass, outcome.code, outcome.error].filter(Boolean).join(' · ')} · last tried {date(outcome.at)}</Note>
            </>
          )}
      {session && (
        <button type="button" className="btn self-start" disabled={syncing}
          onClick={() => { setSyncing(true); settingsSeams().syncNow(session.user.id).catch(() => {}).finally(() => { setSyncing(false); setOutcome(settingsSeams().syncOutcome()); }); }}>
          {syncing ? 'Syncing…' : 'Sync now'}
        </button>
      )}
    </Card>
  );
}

const MS_FEATURES = [
  'Auto-titles native recordings from the matching calendar event', 'Attaches calendar attendees to each recorded meeting',
  'One-click speaker naming from the attendee list', 'Transcribes attendee names more accurately', 'Imports your Teams meeting transcripts',
];

function MicrosoftCard() {
  const saved = useSaved();
  const [account, setAccount] = useState<MsAccount | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [importOn, setImportOn] = useState(settings.msImportEnabled());
  const [days, setDays] = useState(settings.msImportDays());
  const [importing, setImporting] = useState(false);
  const [horizon, setHorizon] = useState(settings.comingUpDays());
  const read = () => { settingsSeams().msAccount().then(setAccount, () => setAccount(null)); };
  useEffect(read, []);
  const last = settingsSeams().msLastImport();
  return (
    <Card icon={<Monitor size={18} />} title="Microsoft account"
      description="Optional. One sign-in connects your Outlook calendar and Teams transcripts. Sonvel works identically without it — nothing runs until you connect.">
      <ul>{MS_FEATURES.map((f) => <li key={f}>· {f}</li>)}</ul>
      {!account ? (
        <>
          <button type="button" className="btn self-start" disabled={waiting}
            onClick={() => { setWaiting(true); setError(null); settingsSeams().msConnect().then(read, (e) => setError(errorText(e))).finally(() => setWaiting(false)); }}>
            {waiting ? 'Waiting for browser sign-in…' : 'Connect Microsoft account'}
          </button>
          <ErrorLine text={error} />
          <Note>Signs in through your browser. Sonvel only ever reads your calendar and Teams transcripts; the sign-in token stays in {SECRET_STORE_WORD} on this device.</Note>
        </>
      ) : (
        <>
          <div className="flex items-center gap-2">
            <span className="font-medium">{account.displayName}</span>
            <span className="text-muted-foreground">{account.mail ?? 'Connected'}</span>
            <span className="rounded bg-muted px-1.5 text-xs">Connected</span>
            <button type="button" className="btn" onClick={() => { settingsSeams().msDisconnect().finally(read); }}>Disconnect</button>
          </div>
          <Check label="Import Teams transcripts automatically" checked={importOn}
            onChange={(v) => { settings.setMsImportEnabled(v); setImportOn(v); saved(); }}
            note="Checks for new transcripts when Sonvel regains focus (at most every 30 minutes) and files them under “Imported from Microsoft Teams”." />
          <Select label="Backfill window" value={days}
            options={([7, 14, 30, 90] as const).map((n) => ({ value: n, label: `Last ${n} days` }))}
            onChange={(v) => { settings.setMsImportDays(v); setDays(v); saved(); }} />
          <button type="button" className="btn self-start" disabled={importing}
            onClick={() => { setImporting(true); settingsSeams().msImport(days).catch(() => {}).finally(() => setImporting(false)); }}>
            {importing ? 'Importing…' : 'Import now'}
          </button>
          {last && <Note>{last.ok
            ? (last.imported === 0 ? `Up to date — no new transcripts in ${plural(last.meetings, 'meeting', 'meetings')} checked (${formatDateTime(last.at)}).`
              : `Last imported ${plural(last.imported, 'transcript', 'transcripts')} at ${formatDateTime(last.at)}.`)
            : `Teams transcript import failed — ${formatDateTime(last.at)}${last.explanation ? `. ${last.explanation}` : ''}`}</Note>}
        </>
      )}
      <Select label="“Coming up” horizon" value={horizon}
        options={[{ value: 1, label: 'The next day' }, { value: 3, label: 'The next 3 days' }, { value: 7, label: 'The next 7 days' }, { value: 14, label: 'The next 14 days' }] as const}
        onChange={(v) => { settings.setComingUpDays(v); setHorizon(v); saved(); }} />
      <Note>How far ahead the upcoming-meetings rail above your Meetings list looks.</Note>
    </Card>
  );
}

function NotetakersCard() {
  const { session } = useWatched(sessionState, watchSessionState);
  const web = services().webAppUrl;
  return (
    <Card icon={<Link size={18} />} title="Other notetakers"
      description="Bring the meetings you already have in Otter, Fathom, Read AI, Granola or Fireflies. These connect in the Sonvel web app; new transcripts land in an “Imported from …” folder and appear here automatically.">
      {web && <button type="button" className="btn self-start" onClick={() => { void host().openUrl(`${web.replace(/\/$/, '')}/settings`).catch(() => {}); }}>Open web app connections</button>}
      <p>· Sign in to the web app with this same account, then connect a notetaker under Settings → Connections.</p>
      <p>{session ? '· Imported meetings sync into this app when it regains focus.' : '· Then sign in on this device (Settings → Account) — imported meetings sync in when the app regains focus.'}</p>
      {settingsSeams().msAvailable() && <p>· Microsoft Teams doesn’t need this: the Microsoft connection above imports Teams transcripts directly.</p>}
    </Card>
  );
}

export function ConnectionsTab() {
  return <><SyncCard />{settingsSeams().msAvailable() && <MicrosoftCard />}<NotetakersCard /></>;
}
