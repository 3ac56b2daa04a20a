// One-line texts of the automations view: a rule's summary and a run's action.
import type { Automation } from './match';

export function automationSummary(a: Automation): string {
  const m = a.match;
  const conds: string[] = [];
  if (m.title_keywords?.length) conds.push(`title ~ ${m.title_keywords.join(' / ')}`);
  if (m.attendee_emails?.length) conds.push(`${m.attendee_emails.length} email(s)`);
  if (m.attendee_names?.length) conds.push(`name ~ ${m.attendee_names.join(' / ')}`);
  if (m.sources?.length) conds.push(`source: ${m.sources.join(', ')}`);
  if (m.schedule_window) conds.push('in a schedule window');
  if (a.ai_classify.enabled && (a.ai_classify.hint ?? '').trim()) conds.push('AI classification');
  const acts: string[] = [];
  if (a.actions.project_id) acts.push('file');
  if (a.actions.workflow_id) acts.push('workflow');
  if (a.actions.summary_prompt_text || a.actions.prompt_id) acts.push('summary');
  if (a.actions.sends?.length) acts.push(`${a.actions.sends.length} send(s)`);
  return `When ${conds.length ? conds.join(' · ') : 'no conditions'} → ${acts.length ? acts.join(', ') : 'tag only'}`;
}

export function actionLabel(action: string): string {
  if (action === 'send:dovmer_pack') return 'send → Dovmer (proposed actions)';
  if (action.startsWith('send:')) return `send → ${action.slice(5)}`;
  return action;
}

/** The meeting page's line after "Run automations"; zero parts are left out. */
export function meetingRunText(c: { matched: number; executed: number; queued: number; failed: number }): string {
  if (c.matched <= 0) return 'No automations matched this meeting.';
  const s = (n: number) => (n === 1 ? '' : 's');
  const parts = [
    c.executed > 0 ? `${c.executed} action${s(c.executed)} run` : '',
    c.queued > 0 ? `${c.queued} queued for approval` : '',
    c.failed > 0 ? `${c.failed} failed` : '',
  ].filter(Boolean);
  return [`${c.matched} automation${s(c.matched)} matched`, ...parts].join(' · ');
}
