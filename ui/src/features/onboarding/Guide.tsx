// The one-page guide, the help panel and the video player.
import { X } from 'lucide-react';
import { services } from '../../bridge/config';
import { Dialog } from '../../components/Dialog';
import { settingsSeams } from '../../shell/settings-seams';
import { track } from '../../services/track';
import { showGuide, videosAvailable } from './guide-store';
import { GUIDE_IDEAS, TOURS, VIDEOS, videoUrl } from './tours';

function startTour(id: string) {
  track('feature_used', { feature: 'guide_tour', action: 'opened' });
  showGuide({ kind: 'tour', id });
}

export function Guide({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="How Sonvel works" onClose={onClose} width={640}>
      <div className="flex max-h-[80vh] flex-col gap-4 overflow-y-auto">
        <div className="flex items-start justify-between gap-3">
          <div>
            <h2 className="text-lg font-bold">How Sonvel works</h2>
            <p className="text-sm text-muted-foreground">Two minutes, eight ideas — everything else you'll discover as you go.</p>
          </div>
          <button type="button" aria-label="Close" className="rounded p-1 text-muted-foreground" onClick={onClose}><X size={16} /></button>
        </div>
        <ol className="flex flex-col gap-3">
          {GUIDE_IDEAS.map((i) => (
            <li key={i.title}><p className="font-semibold">{i.title}</p><p className="text-sm text-muted-foreground">{i.text}</p></li>
          ))}
        </ol>
        <section className="flex flex-col gap-2 rounded-[var(--radius)] border border-border p-3">
          <p className="font-semibold">Rather learn by doing?</p>
          <p className="text-sm text-muted-foreground">Take a hands-on tour that walks you through the real app, step by step.</p>
          <div className="flex flex-wrap gap-2">
            {TOURS.map((t) => <button key={t.id} type="button" className="btn" onClick={() => startTour(t.id)}>{t.title}</button>)}
          </div>
        </section>
        <p className="text-xs text-muted-foreground">Reopen this any time from Help in the sidebar.</p>
        <button type="button" className="btn-primary self-end" onClick={onClose}>Let's go</button>
      </div>
    </Dialog>
  );
}

export function HelpPanel({ onClose }: { onClose: () => void }) {
  const Report = settingsSeams().reportingOn() ? settingsSeams().AiReportButton : null;
  const videos = videosAvailable() ? VIDEOS : [];
  const open = (s: Parameters<typeof showGuide>[0]) => { onClose(); showGuide(s); };
  return (
    <Dialog title="Help & guides" onClose={onClose} width={560}>
      <div className="flex max-h-[80vh] flex-col gap-4 overflow-y-auto text-sm">
        <div>
          <h2 className="text-lg font-bold">Help & guides</h2>
          <p className="text-muted-foreground">Read the overview, or take a hands-on tour of the real app.</p>
        </div>
        <button type="button" className="flex flex-col items-start rounded border border-border p-3 text-left" onClick={() => open({ kind: 'guide' })}>
          <span className="font-semibold">How Sonvel works</span>
          <span className="text-muted-foreground">A two-minute read of everything Sonvel can do.</span>
        </button>
        <section className="flex flex-col gap-2">
          <h3 className="font-semibold">Guided tours</h3>
          {TOURS.map((t) => (
            <button key={t.id} type="button" className="flex flex-col items-start rounded border border-border p-3 text-left"
              onClick={() => { onClose(); startTour(t.id); }}>
              <span className="font-medium">{t.title}</span><span className="text-muted-foreground">{t.description}</span>
            </button>
          ))}
        </section>
        {videos.length > 0 && (
          <section className="flex flex-col gap-2">
            <h3 className="font-semibold">Watch</h3>
            {videos.map((v) => (
              <button key={v.id} type="button" className="flex flex-col items-start rounded border border-border p-3 text-left" onClick={() => open({ kind: 'video', id: v.id })}>
                <span className="font-medium">{v.title} <span className="text-xs text-muted-foreground">{v.duration}</span></span>
                <span className="text-muted-foreground">{v.description}</span>
              </button>
            ))}
          </section>
        )}
        {Report && (
          <section className="flex flex-col gap-2">
            <h3 className="font-semibold">AI content</h3>
            <p className="font-medium">Report a problem with AI content</p>
            <p className="text-muted-foreground">Harmful, offensive or wrong AI output? Let us know.</p>
            <Report surface="general" label="Report a problem with AI content" />
          </section>
        )}
      </div>
    </Dialog>
  );
}

export function VideoPlayer({ id, onClose }: { id: string; onClose: () => void }) {
  const v = VIDEOS.find((x) => x.id === id);
  const base = services().videoUrl;
  if (!v || !base) return null;
  return (
    <Dialog title={v.title} onClose={onClose} width={760}>
      <div className="flex flex-col gap-3">
        <div className="flex items-center gap-2">
          <h2 className="font-semibold">{v.title}</h2>
          <span className="rounded bg-muted px-1.5 text-xs">{v.duration}</span>
          <button type="button" aria-label="Close" className="ml-auto rounded p-1 text-muted-foreground" onClick={onClose}><X size={16} /></button>
        </div>
        <video src={videoUrl(base, v)} controls autoPlay className="w-full rounded" />
      </div>
    </Dialog>
  );
}
