// Running one automation over past meetings: the meetings read once, the
// scope the filters leave, and the run with its progress, stop and errors.
// The run stops when the dialog goes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { listMeetings, listWorkflows } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import { useFields } from '../../components/use-fields';
import type { MeetingMeta, Workflow } from '../../bridge/records';
import { autogenModel, defaultModel } from '../../services/ai/model-choice';
import { ensureCloudPermission } from '../../services/ai/consent';
import { type RetroResult, automationModels } from './engine';
import { type Automation, sourceOfId } from './match';
import { automations } from './wiring';

export type RunOnPastState = 'idle' | 'running' | 'stopped' | 'done';

export function useRunOnPast(automation: Automation) {
  const [meetings, setMeetings] = useState<MeetingMeta[] | null>(null);
  const [filters, setFilter] = useFields(() => ({ from: '', to: '', folder: '', sources: [] as string[] }));
  const { from, to, folder, sources } = filters;
  const [progress, setProgress] = useState<RetroResult | null>(null);
  const [state, setState] = useState<RunOnPastState>('idle');
  const [error, setError] = useState<string | null>(null);
  const abort = useRef<AbortController | null>(null);
  // A failed read is no "0 meetings match": it shows its error with Retry.
  const [countError, setCountError] = useState<string | null>(null);
  const readMeetings = useCallback(() => {
    setCountError(null);
    listMeetings<MeetingMeta[]>({ projectId: null }).then((m) => setMeetings(m ?? []), (e) => setCountError(errorText(e)));
  }, []);
  useEffect(readMeetings, [readMeetings]);
  useEffect(() => () => abort.current?.abort(), []);

  const scope = useMemo(() => (meetings ?? []).filter((m) => {
    if (from && m.created_at < new Date(`${from}T00:00:00`).getTime()) return false;
    if (to && m.created_at > new Date(`${to}T23:59:59.999`).getTime()) return false;
    if (folder === '\u0000' ? m.project_id : folder && m.project_id !== folder) return false;
    return sources.length === 0 || sources.includes(sourceOfId(m.id));
  }), [meetings, from, to, folder, sources]);

  const start = async () => {
    setError(null);
    const wf = await listWorkflows<Workflow[]>().catch(() => []);
    await ensureCloudPermission(automationModels(automation, wf ?? [], defaultModel(), autogenModel())).catch(() => false);
    const ctrl = new AbortController();
    abort.current = ctrl;
    setState('running');
    try {
      const r = await automations().retroRun(automation.tag_id, scope.map((m) => m.id), { concurrency: 3, signal: ctrl.signal, onProgress: setProgress });
      setProgress(r);
      setState(ctrl.signal.aborted ? 'stopped' : 'done');
    } catch (e) {
      setError(errorText(e));
      setState('done');
    }
  };
  const stop = () => abort.current?.abort();

  return {
    meetings, from, setFrom: setFilter.from, to, setTo: setFilter.to, folder, setFolder: setFilter.folder,
    sources, setSources: setFilter.sources, progress, state, error, countError,
    readMeetings, scope, start, stop,
  };
}
