// The settings view: header with the "Saved" flash and the version, the tabs,
// the signed-out hint above every tab, and the tab bodies.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { appIconStatus, getSaveFolder, listAsrEngines } from '../../bridge/commands.gen';
import { host } from '../../host';
import { sessionState, watchSessionState } from '../account';
import { useWatched } from '../../components/use-watched';
import type { LibraryProps } from '../../shell/slots';
import { AccountTab, TeamTab } from './AccountTab';
import { AiTab } from './AiTab';
import { AboutTab } from './AboutTab';
import { AppIconTab, type IconStatus } from './AppIconTab';
import { ConnectionsTab } from './ConnectionsTab';
import { NotificationsTab } from './NotificationsTab';
import { StorageTab } from './StorageTab';
import { SavedContext } from './pieces';
import { RecordingTab, type EngineInfo } from './RecordingTab';

export const TABS = [
  { id: 'team', label: 'Team & sharing' },
  { id: 'ai', label: 'AI models' },
  { id: 'recording', label: 'Recording' },
  { id: 'notifications', label: 'Notifications' },
  { id: 'connections', label: 'Connections' },
  { id: 'storage', label: 'Storage' },
  { id: 'about', label: 'About & updates' },
  { id: 'appicon', label: 'App icon' },
  { id: 'account', label: 'Account' },
] as const;

export interface FrameData { saveFolder: string; version: string; engines: EngineInfo[] | null }

export function SettingsView(props: LibraryProps & { tab: string | null }) {
  const [tab, setTab] = useState<string>(() => (TABS.some((t) => t.id === props.tab) ? props.tab! : 'team'));
  const [saved, setSaved] = useState(false);
  const [data, setData] = useState<FrameData>({ saveFolder: '', version: '', engines: null });
  const [icons, setIcons] = useState<IconStatus | null>(null);
  const { session, loading } = useWatched(sessionState, watchSessionState);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => { if (props.tab && TABS.some((t) => t.id === props.tab)) setTab(props.tab); }, [props.tab]);
  useCancellableJob(({ guard }) => {
    getSaveFolder<unknown>().then(guard((f) => { if (typeof f === 'string') setData((d) => ({ ...d, saveFolder: f })); }), () => {});
    host().appVersion().then(guard((v) => setData((d) => ({ ...d, version: v }))), () => {});
    listAsrEngines<unknown>().then(
      guard((e) => setData((d) => ({ ...d, engines: Array.isArray(e) ? (e as EngineInfo[]) : [] }))),
      guard(() => setData((d) => ({ ...d, engines: [] }))),
    );
    appIconStatus<unknown>().then(
      guard((s) => {
        const o = (s ?? {}) as { supported?: unknown; active?: unknown };
        setIcons({ supported: o.supported === true, active: typeof o.active === 'string' ? o.active : 'default' });
      }),
      guard(() => setIcons({ supported: false, active: 'default' })),
    );
  }, []);
  useEffect(() => () => { if (flashTimer.current) clearTimeout(flashTimer.current); }, []);

  const flash = useCallback(() => {
    setSaved(true);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setSaved(false), 1200);
  }, []);

  const tabs = TABS.filter((t) => t.id !== 'appicon' || icons?.supported);
  const signedOut = !loading && !session;

  const body = (() => {
    switch (tab) {
      case 'team': return <TeamTab projects={props.projects} />;
      case 'ai': return <AiTab signedIn={!signedOut} library={props} />;
      case 'recording': return <RecordingTab engines={data.engines} />;
      case 'notifications': return <NotificationsTab />;
      case 'connections': return <ConnectionsTab />;
      case 'storage': return <StorageTab saveFolder={data.saveFolder} onFolder={(f) => setData((d) => ({ ...d, saveFolder: f }))} />;
      case 'about': return <AboutTab version={data.version} />;
      case 'appicon': return icons?.supported ? <AppIconTab status={icons} onChange={setIcons} /> : null;
      case 'account': return <AccountTab />;
      default: return null;
    }
  })();

  return (
    <SavedContext.Provider value={flash}>
      <div className="flex h-full flex-col overflow-hidden">
        <header className="flex items-start justify-between gap-4 border-b border-border px-6 py-4">
          <div>
            <h1 className="text-xl font-bold">Settings</h1>
            <p className="text-sm text-muted-foreground">Transcription, AI models, privacy and storage.</p>
          </div>
          <div className="flex items-center gap-3 text-sm text-muted-foreground">
            {saved && <span role="status" className="font-medium text-success">Saved</span>}
            <span>Sonvel v{data.version}</span>
          </div>
        </header>
        <nav aria-label="Settings tabs" className="flex flex-wrap gap-1 border-b border-border px-6 py-2" role="tablist">
          {tabs.map((t) => (
            <button key={t.id} type="button" role="tab" aria-selected={tab === t.id}
              className={`rounded px-3 py-1.5 text-sm ${tab === t.id ? 'bg-muted font-semibold' : 'text-muted-foreground'}`}
              onClick={() => setTab(t.id)}>{t.label}</button>
          ))}
        </nav>
        <div className="min-h-0 flex-1 overflow-y-auto px-6 py-5">
          <div className="mx-auto flex max-w-[46rem] flex-col gap-4">
            {signedOut && (
              <section aria-label="You're not signed in" className="flex items-center gap-4 rounded-[var(--radius)] border border-border bg-surface p-4">
                <div className="min-w-0 flex-1">
                  <h2 className="font-semibold">You're not signed in</h2>
                  <p className="text-sm text-muted-foreground">Sign in or create a free account to sync your meetings, share folders and get a monthly AI allowance.</p>
                </div>
                <button type="button" className="btn-primary" onClick={() => setTab('account')}>Sign in</button>
              </section>
            )}
            {body}
          </div>
        </div>
      </div>
    </SavedContext.Provider>
  );
}
