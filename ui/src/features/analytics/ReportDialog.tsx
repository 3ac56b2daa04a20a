// The report dialog for AI output and the button that opens it. The button
// is absent when the build names no contact address.
import { useState } from 'react';
import { Flag } from 'lucide-react';
import { Dialog } from '../../components/Dialog';
import { appVersion, lastAiCall, reportDeps, reportingOn } from './report-deps';
import { REPORT_CATEGORIES, REPORT_LIMITS, REPORT_TEXTS, type ReportOutcome, buildReportPayload, sendReport } from './report';

export interface ReportProps {
  /** Where the output was shown ("summary", "chat", "knowledge", …). */
  surface: string;
  output?: string | null;
  /** Model and route of the output; the last AI call's when left out. */
  model?: string | null;
  route?: string | null;
}

export function ReportDialog({ surface, output, model, route, onClose }: ReportProps & { onClose: () => void }) {
  const [category, setCategory] = useState<string | null>(null);
  const [comment, setComment] = useState('');
  const [include, setInclude] = useState(true);
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState<ReportOutcome | null>(null);
  const text = (output ?? '').trim();
  const long = text.length > REPORT_LIMITS.output;
  const contact = reportDeps.contact();

  const send = async () => {
    if (!category) return;
    setSending(true);
    const last = lastAiCall();
    const payload = buildReportPayload({
      category, comment, surface, output: text, includeOutput: include,
      model: model ?? last?.model ?? null, route: route ?? last?.route ?? null,
      appVersion: await appVersion(), userAgent: navigator.userAgent,
    });
    setOutcome(await sendReport(reportDeps, payload));
    setSending(false);
  };

  if (outcome) {
    return (
      <Dialog title="Report AI content" onClose={onClose}>
        <h2 className="mb-2 text-lg font-semibold">Report AI content</h2>
        <p className="mb-4 text-sm" role="status">
          {outcome === 'sent' ? REPORT_TEXTS.sent : outcome === 'mailed' ? REPORT_TEXTS.mailed(contact) : REPORT_TEXTS.failed(contact)}
        </p>
        <div className="flex justify-end"><button type="button" className="btn btn-primary" onClick={onClose}>Done</button></div>
      </Dialog>
    );
  }

  return (
    <Dialog title="Report AI content" onClose={onClose} width={520}>
      <h2 className="text-lg font-semibold">Report AI content</h2>
      <p className="mb-3 text-sm text-muted-foreground">Tell Zelk Digital about AI output that is harmful, wrong or inappropriate.</p>
      <fieldset className="mb-3">
        <legend className="mb-1 text-sm font-medium">What's the problem?</legend>
        {REPORT_CATEGORIES.map(([id, label]) => (
          <label key={id} className="flex items-center gap-2 text-sm">
            <input type="radio" name="report-category" value={id} checked={category === id} onChange={() => setCategory(id)} /> {label}
          </label>
        ))}
      </fieldset>
      <label className="mb-3 block text-sm">
        <span className="font-medium">Comment </span><span className="text-muted-foreground">(optional)</span>
        <textarea className="field mt-1 w-full" rows={3} maxLength={REPORT_LIMITS.comment} placeholder="What was wrong with it?"
          value={comment} onChange={(e) => setComment(e.target.value)} />
      </label>
      {text && (
        <div className="mb-3 text-sm">
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={include} onChange={(e) => setInclude(e.target.checked)} /> Include the AI output in my report
          </label>
          <p className="text-muted-foreground">
            {include ? 'The text below will be sent to Zelk Digital for review.' : 'Only your category and comment will be sent.'}
            {include && long && ` Only the first ${REPORT_LIMITS.output.toLocaleString()} characters are included.`}
          </p>
          {include && (
            <pre data-testid="report-preview" className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap rounded border border-border p-2 text-xs">
              {text.slice(0, REPORT_LIMITS.output)}
            </pre>
          )}
        </div>
      )}
      <p className="mb-4 text-xs text-muted-foreground">
        Reports also include where in Sonvel this happened, the AI model used, your app version and platform — and your account id if you're signed in. Never audio, transcripts or voice data.
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className="btn" onClick={onClose}>Cancel</button>
        <button type="button" className="btn btn-primary" disabled={!category || sending} onClick={() => void send()}>
          {sending ? 'Sending…' : 'Send report'}
        </button>
      </div>
    </Dialog>
  );
}

export function AiReportButton({ label, ...props }: ReportProps & { label?: string }) {
  const [open, setOpen] = useState(false);
  if (!reportingOn()) return null;
  return (
    <>
      <button type="button" className={label ? 'btn' : 'btn-ghost px-1.5 py-0.5 text-xs text-muted-foreground'} title="Report inappropriate AI content"
        aria-label={label ?? 'Report inappropriate AI content'} onClick={() => setOpen(true)}>
        <Flag size={label ? 14 : 12} /> {label ?? 'Report'}
      </button>
      {open && <ReportDialog {...props} onClose={() => setOpen(false)} />}
    </>
  );
}
