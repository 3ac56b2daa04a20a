// The history of automation runs: tag runs (also the pending ones) and the
// latest folder-rule runs with their rules' names.
import { useEffect, useState } from 'react';
import { folderRuleRuns, folderRulesList, listAutomationRuns } from '../../bridge/commands.gen';
import { useLoad } from '../../components/use-cancellable-job';
import type { FolderRule } from './folder-rules/schedule';
import type { FolderRuleRun } from './folder-rules/run';

export interface RunRow { meeting_id: string; tag_id: string; action: string; status: string; detail_json: string | null; ran_at: number; meeting_title?: string }

/** The automation runs, or the read's error: a failed read is never an empty history. */
export function useRuns(version: number): { rows: RunRow[] | null; error: string | null; retry: () => void } {
  const { value: rows, error, retry } = useLoad(async () => (await listAutomationRuns<RunRow[]>({ meetingId: null })) ?? [], [version]);
  return { rows, error, retry };
}

/** The latest folder-rule runs and the names of their rules; empty while unread or when a read fails. */
export function useFolderRuns(version: number): { folderRuns: FolderRuleRun[]; ruleNames: Record<string, string> } {
  const [folderRuns, setFolderRuns] = useState<FolderRuleRun[]>([]);
  const [ruleNames, setRuleNames] = useState<Record<string, string>>({});
  useEffect(() => {
    folderRuleRuns<FolderRuleRun[]>({ ruleId: null, limit: 20 }).then((r) => setFolderRuns(r ?? []), () => {});
    folderRulesList<FolderRule[]>({ projectId: null }).then((l) => setRuleNames(Object.fromEntries((l ?? []).map((r) => [r.id, r.name]))), () => {});
  }, [version]);
  return { folderRuns, ruleNames };
}
