// The page-wide instances of the generation engines, wired to the AI layer
// and the bridge. The analytics sink is set by the shell once it has one.
import { appleLlmStatus, localLlmStatus } from '../../bridge/commands.gen';
import { LOCAL_MODELS } from '../../shell/ai/models';
import { lastAiRequest } from '../../shell/ai/routing';
import { ModelChoices } from './model-choices';
import { SummaryJobs } from './summary-jobs';
import type { Track } from './types';

let sink: Track = () => {};
export function setGenerationTrack(track: Track | null): void { sink = track ?? (() => {}); }
export const track: Track = (event, props) => sink(event, props);

export const summaryJobs = new SummaryJobs({ track, lastRequest: () => lastAiRequest });

export const modelChoices = new ModelChoices({
  localStatus: () => localLlmStatus({ files: LOCAL_MODELS.map((m) => m.file) }),
  appleStatus: () => appleLlmStatus(),
});

/** The wiki and folder-brief refresh after a summary; set by the knowledge views, silent otherwise. */
let knowledgeRefresh: (meetingId: string, summary: string) => Promise<void> = async () => {};
export function setKnowledgeRefresh(fn: ((meetingId: string, summary: string) => Promise<void>) | null): void {
  knowledgeRefresh = fn ?? (async () => {});
}
export function refreshKnowledge(meetingId: string, summary: string): void {
  knowledgeRefresh(meetingId, summary).catch(() => {});
}
