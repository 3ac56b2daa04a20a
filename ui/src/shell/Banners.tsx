// Banners above the layout: a detected meeting, a recording recovered at
// start, and update news.
import { X } from 'lucide-react';
import type { UpdateBanner as Banner } from './updates';

function Card({ title, children, onDismiss, tone = 'normal' }: {
  title: string; children: React.ReactNode; onDismiss: () => void; tone?: 'normal' | 'danger';
}) {
  return (
    <section aria-label={title} role="status"
      className={`relative mx-4 mt-3 rounded-[var(--radius)] border bg-card p-3 pr-10 shadow-sm ${tone === 'danger' ? 'border-danger' : 'border-border'}`}>
      <button type="button" className="icon-btn absolute right-2 top-2" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
        <X size={16} />
      </button>
      <h2 className="text-sm font-semibold">{title}</h2>
      {children}
    </section>
  );
}

export function DetectionBanner({ source, onStart, onClose }: { source: string; onStart: () => void; onClose: () => void }) {
  return (
    <Card title="Meeting detected" onDismiss={onClose}>
      <p className="mt-0.5 text-sm text-muted-foreground">Looks like you're in a call ({source}). Record it with Sonvel?</p>
      <div className="mt-2 flex gap-2">
        <button type="button" className="btn-primary" onClick={onStart}>Start recording</button>
        <button type="button" className="btn" onClick={onClose}>Not now</button>
      </div>
    </Card>
  );
}

/** A recording interrupted last time, stored at this start; `pct` while its untranscribed end is transcribed. */
export interface Recovery { meetingId: string; pct: number | null }

export function RecoveryBanner({ recovery, onOpen, onDismiss }: {
  recovery: Recovery; onOpen: () => void; onDismiss: () => void;
}) {
  const working = recovery.pct !== null;
  return (
    <Card title={working ? 'Recovering an interrupted recording' : 'Recovered an interrupted recording'} onDismiss={onDismiss}>
      <p className="mt-0.5 text-sm text-muted-foreground">
        {working
          ? `The meeting is saved; transcribing the speech that was not yet transcribed: ${recovery.pct}%.`
          : 'Everything it kept is in the meeting.'}
      </p>
      <div className="mt-2 flex gap-2">
        <button type="button" className="btn" onClick={onOpen}>Open meeting</button>
      </div>
    </Card>
  );
}

export function UpdateBannerView({ banner, onRetry, onDismissError, onInstall, onLater, onDismiss }: {
  banner: Banner; onRetry: () => void; onDismissError: () => void; onInstall: () => void; onLater: () => void; onDismiss: () => void;
}) {
  switch (banner.kind) {
    case 'error':
      return (
        <Card title="Couldn't check for updates" onDismiss={onDismissError} tone="danger">
          <p className="mt-0.5 text-sm text-muted-foreground">
            {banner.message} Sonvel can't tell whether a newer version exists, so it may not be up to date.
          </p>
          <div className="mt-2 flex gap-2">
            <button type="button" className="btn" onClick={onRetry}>Retry</button>
            <button type="button" className="btn" onClick={onDismissError}>Dismiss</button>
          </div>
        </Card>
      );
    case 'available':
      return (
        <Card title="Update available" onDismiss={onLater}>
          <p className="mt-0.5 whitespace-pre-line text-sm text-muted-foreground">
            {`Sonvel ${banner.version} is ready to install.${banner.notes ? ` ${banner.notes}` : ''}`}
          </p>
          <div className="mt-2 flex gap-2">
            <button type="button" className="btn-primary" onClick={onInstall}>Update &amp; restart</button>
            <button type="button" className="btn" onClick={onLater}>Later</button>
          </div>
        </Card>
      );
    case 'installing':
      return (
        <Card title="Updating…" onDismiss={onDismiss}>
          <p className="mt-0.5 text-sm text-muted-foreground">
            {banner.pct === null ? 'Downloading…' : `Downloading ${banner.pct}% — Sonvel will restart automatically.`}
          </p>
        </Card>
      );
    case 'failed':
      return (
        <Card title="Update failed" onDismiss={onDismiss} tone="danger">
          <p className="mt-0.5 text-sm text-muted-foreground">{banner.message}</p>
          <div className="mt-2"><button type="button" className="btn" onClick={onDismiss}>Dismiss</button></div>
        </Card>
      );
  }
}
