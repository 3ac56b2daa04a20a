// "Before you record": the disclosure to read out or paste before a meeting recording.
import { useState } from 'react';
import { useCopiedFlash } from '../../components/use-copied-flash';
import { Check, Copy } from 'lucide-react';
import { settings } from '../../services/settings';
import { Dialog } from '../../components/Dialog';

export function ConsentNotice({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const [dontAsk, setDontAsk] = useState(false);
  const { copied, flash: flashCopied } = useCopiedFlash();
  const disclosure = settings.consentText();
  const copy = async () => {
    try { await navigator.clipboard.writeText(disclosure); flashCopied(true); } catch { /* nothing to show */ }
  };
  return (
    <Dialog title="Before you record" onClose={onCancel} width={520}>
      <h2 className="text-lg font-bold">Before you record</h2>
      <p className="text-sm text-muted-foreground">Get everyone's consent</p>
      <p className="mt-3 text-sm">Many places require everyone's agreement before recording. Let participants know — you can read this aloud or paste it into the meeting chat:</p>
      <blockquote className="mt-2 rounded-[var(--radius)] border border-border bg-surface p-3 text-sm" data-testid="disclosure">{disclosure}</blockquote>
      <button type="button" className="btn mt-2" onClick={() => void copy()}>{copied ? <Check size={14} /> : <Copy size={14} />} Copy disclosure</button>
      <label className="mt-3 flex items-center gap-2 text-sm">
        <input type="checkbox" checked={dontAsk} onChange={(e) => setDontAsk(e.target.checked)} />
        Don't ask again (you can re-enable this in Settings)
      </label>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="btn" onClick={onCancel}>Cancel</button>
        <button type="button" className="btn-primary" onClick={() => { if (dontAsk) settings.setConsentEnabled(false); onConfirm(); }}>Start recording</button>
      </div>
    </Dialog>
  );
}
