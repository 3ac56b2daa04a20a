// The error area of the meeting page: a failing command's text, or the
// notice that no AI source is set up.
import { X } from 'lucide-react';
import { offeredText } from '../bridge/build-words';

export const NO_KEY = 'no-key';

export function ErrorNotice({ error, onOpenSettings, onDismiss, noKeyText }: {
  error: string | null; onOpenSettings: () => void; onDismiss?: () => void; noKeyText?: string;
}) {
  if (!error) return null;
  return (
    <div role="alert" className="banner banner-danger mt-3 flex items-start gap-2">
      {error === NO_KEY ? (
        <span className="flex-1">
          {noKeyText ?? offeredText('summaryNoAi')}{' '}
          <button type="button" className="font-semibold text-accent underline" onClick={onOpenSettings}>Open Settings →</button>
        </span>
      ) : (
        <span className="flex-1 whitespace-pre-wrap">{error}</span>
      )}
      {onDismiss && <button type="button" className="icon-btn h-6 w-6" aria-label="Dismiss" onClick={onDismiss}><X size={14} /></button>}
    </div>
  );
}
