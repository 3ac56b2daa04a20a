// The welcome page shown until onboarding is finished.
import { useEffect, useState } from 'react';
import { Mic, Monitor, Speaker } from 'lucide-react';
import { services } from '../../bridge/config';
import { MIC_SETTINGS_DIRECTIONS, SOUND_SETTINGS_DIRECTIONS } from '../../bridge/platform';
import { offeredText } from '../../bridge/build-words';
import { host } from '../../host';
import { analyticsConfigured } from '../analytics';
import { settings } from '../../services/settings';
import { PlainMark } from '../../components/Spark';
import { track } from '../../services/track';
import { showGuide } from './guide-store';

export function Welcome({ onDone }: { onDone: () => void }) {
  const [usage, setUsage] = useState(settings.usageData());
  useEffect(() => { track('onboarding_started'); }, []);
  const privacy = services().privacyUrl;
  return (
    <main className="flex h-full justify-center overflow-y-auto bg-background p-8 text-foreground">
      <div className="flex w-full max-w-[40rem] flex-col gap-6">
        <header className="flex flex-col items-start gap-2">
          <PlainMark size={44} />
          <h1 className="text-2xl font-bold">Welcome to Sonvel</h1>
          <p className="text-muted-foreground">Your private, on-device meeting notetaker. A couple of things before your first recording.</p>
        </header>
        <section className="flex flex-col gap-1">
          <h2 className="font-semibold">Private by design</h2>
          <p className="text-sm">{offeredText('welcomePrivate')}</p>
        </section>
        <section className="flex flex-col gap-3">
          <h2 className="font-semibold">Permissions Sonvel may ask for</h2>
          <Permission icon={<Mic size={18} />} title="Microphone" text="To capture your voice. Requested the first time you record."
            where={`Choose the microphone under ${MIC_SETTINGS_DIRECTIONS}.`} />
          <Permission icon={<Speaker size={18} />} title="System audio" text="To hear the other side of a call (no meeting bot). Optional — mic-only still works."
            where={`It comes from your speakers' monitor in ${SOUND_SETTINGS_DIRECTIONS}.`} />
          <Permission icon={<Monitor size={18} />} title="Screen recording" text="Only if you capture a screen region into the transcript, or use auto screen-capture." />
          <p className="text-xs text-muted-foreground">Linux desktops ask for none of these up front. Sonvel keeps working with whatever your desktop allows.</p>
        </section>
        {analyticsConfigured() && (
          <label className="flex items-start gap-2 text-sm">
            <input type="checkbox" className="mt-0.5" checked={usage} onChange={(e) => { settings.setUsageData(e.target.checked); setUsage(e.target.checked); }} />
            <span>
              Share anonymous usage data (which features get used — never your meetings) to help improve Sonvel. Off by default. You can change this anytime in Settings → Recording.
              {privacy && <>{' '}<button type="button" className="underline" onClick={() => { void host().openUrl(privacy).catch(() => {}); }}>Privacy policy</button></>}
            </span>
          </label>
        )}
        <button type="button" className="btn-primary self-start"
          onClick={() => { track('onboarding_completed'); onDone(); showGuide({ kind: 'guide' }); }}>Get started</button>
      </div>
    </main>
  );
}

function Permission({ icon, title, text, where }: { icon: React.ReactNode; title: string; text: string; where?: string }) {
  return (
    <div className="flex gap-3 rounded-[var(--radius)] border border-border p-3">
      <div className="mt-0.5 text-muted-foreground" aria-hidden="true">{icon}</div>
      <div className="min-w-0 text-sm">
        <p className="font-medium">{title}</p>
        <p className="text-muted-foreground">{text}</p>
        {where && <p className="text-xs text-muted-foreground">{where}</p>}
      </div>
    </div>
  );
}
