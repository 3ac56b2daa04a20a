// The "About & updates" tab: the version, reports on AI answers and update checks.
import { useRef, useState } from 'react';
import { Download, Info } from 'lucide-react';
import { errorText } from '../../bridge/invoke';
import { formatDateTime } from '../../bridge/format';
import { buildOffers } from '../../bridge/config';
import { offeredText } from '../../bridge/build-words';
import { host } from '../../host';
import { KEYS, kv } from '../../services/settings';
import { track } from '../../services/track';
import { type UpdateOutcome, recordUpdateCheck, updateErrorMessage } from '../../shell/updates';
import { AiReportCard } from './AiTab';
import { Card, ErrorLine, Note } from './pieces';

type UpdateCheck = { kind: 'idle' } | { kind: 'checking' } | { kind: 'current' } | { kind: 'available'; version: string; notes: string }
  | { kind: 'downloading'; pct: number | null } | { kind: 'error'; message: string };

function lastFailure(): { at: number; error: string } | null {
  try {
    const v = JSON.parse(kv().getItem(KEYS.updateLastCheck) ?? 'null') as { status?: unknown; checkedAt?: unknown; error?: unknown } | null;
    if (v?.status === 'error' && typeof v.checkedAt === 'number') return { at: v.checkedAt, error: typeof v.error === 'string' ? v.error : '' };
  } catch { /* unreadable: nothing to say */ }
  return null;
}

const recordCheck = (status: UpdateOutcome, error: string | null) => recordUpdateCheck({ store: kv(), now: Date.now, track }, status, error);

export function AboutTab({ version }: { version: string }) {
  // Without an update source no check is offered: none could be made.
  const updates = buildOffers().updates;
  const [check, setCheck] = useState<UpdateCheck>({ kind: 'idle' });
  const failed = useRef(lastFailure());
  const run = async () => {
    setCheck({ kind: 'checking' });
    try {
      const info = await host().checkUpdate();
      recordCheck(info ? 'available' : 'current', null);
      setCheck(info ? { kind: 'available', version: info.version, notes: info.body ?? '' } : { kind: 'current' });
    } catch (e) {
      const message = updateErrorMessage(errorText(e));
      recordCheck('error', message);
      setCheck({ kind: 'error', message });
    }
  };
  const install = async () => {
    setCheck({ kind: 'downloading', pct: null });
    try {
      await host().downloadAndInstallUpdate();
      track('update_installed');
      await host().relaunch();
    } catch (e) {
      setCheck({ kind: 'error', message: updateErrorMessage(errorText(e)) });
    }
  };
  return (
    <>
      <Card icon={<Info size={18} />} title="About Sonvel" description={offeredText('aboutSonvel')}>
        <p>Version v{version || '…'}</p>
      </Card>
      <Card icon={<Download size={18} />} title="Software update" description={offeredText('softwareUpdate')}>
        <div className="flex items-center gap-3">
          <span>Current version v{version || '…'}</span>
          {updates && check.kind !== 'available' && check.kind !== 'downloading' && (
            <button type="button" className="btn" disabled={check.kind === 'checking'} onClick={() => void run()}>
              {check.kind === 'checking' ? 'Checking…' : 'Check for updates'}
            </button>
          )}
        </div>
        {updates && check.kind === 'idle' && failed.current && <Note>Last automatic check failed ({formatDateTime(failed.current.at)}) — {failed.current.error}</Note>}
        {check.kind === 'current' && <p>{offeredText('upToDate', { version })}</p>}
        {check.kind === 'available' && (
          <>
            <p className="font-medium">Version {check.version} available</p>
            <p>{check.notes || 'Download the new version now — Sonvel will restart to finish updating.'}</p>
            <button type="button" className="btn-primary self-start" onClick={() => void install()}>Update and restart</button>
          </>
        )}
        {check.kind === 'downloading' && (
          <>
            <p>{check.pct === null ? 'Downloading…' : `Downloading ${check.pct}% — Sonvel will restart automatically.`}</p>
            <progress className="w-full" max={100} value={check.pct ?? undefined} />
          </>
        )}
        {check.kind === 'error' && <ErrorLine text={check.message} />}
      </Card>
      <AiReportCard />
    </>
  );
}
