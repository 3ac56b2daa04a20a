// The page-wide instances of the generation engines, wired to the AI layer,
// the bridge and the shell's analytics seam.
import { appleLlmStatus, localLlmStatus } from '../../bridge/commands.gen';
import { LOCAL_MODELS } from './models';
import { lastAiRequest } from './generation';
import { ModelChoices } from './model-choices';
import { SummaryJobs } from './summary-jobs';
import { track } from '../track';

export { track };

export const summaryJobs = new SummaryJobs({ track, lastRequest: lastAiRequest });

export const modelChoices = new ModelChoices({
  localStatus: () => localLlmStatus({ files: LOCAL_MODELS.map((m) => m.file) }),
  appleStatus: () => appleLlmStatus(),
});

/** The wiki and folder-brief refresh after a summary; set by the main window's wiring, silent otherwise. */
let knowledgeRefresh: (meetingId: string, summary: string) => Promise<void> = async () => {};
export function setKnowledgeRefresh(fn: ((meetingId: string, summary: string) => Promise<void>) | null): void {
  knowledgeRefresh = fn ?? (async () => {});
}
export function refreshKnowledge(meetingId: string, summary: string): void {
  knowledgeRefresh(meetingId, summary).catch(() => {});
}
