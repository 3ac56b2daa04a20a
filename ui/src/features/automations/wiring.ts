// The page's one copy of the tag automations and the folder rules, wired to
// the AI routing, local storage and analytics, and the start-up work of the
// main page: the folder-rule scheduler, the report pass, the consent replay
// and sorting of new meetings.
import { isConsentError } from '../../services/ai/errors';
import { autogenModel, defaultModel, modelFor } from '../../services/ai/model-choice';
import { remapModel } from '../../services/ai/models';
import { cloudConsent, ensureCloudPermission } from '../../services/ai/consent';
import { generate, lastAiRequest } from '../../services/ai/generation';
import { on } from '../../services/page-events';
import { kv } from '../../services/settings';
import { track } from '../../services/track';
import { TagAutomations } from './engine';
import { autoSort } from '../autosort';
import { FolderRuleRunner } from './folder-rules/run';
import { summaryJobs } from '../../services/ai/page-jobs';
import { notifyReportReady, reportDeps, runDueReports } from '../reports';
import { extractActionItems } from '../tasks';
import { getMeeting } from '../../bridge/commands.gen';
import type { FullMeeting } from '../../bridge/records';
import { refreshKnowledge } from '../wiki';
import { startPrepBriefings } from '../briefings';
import { sends } from '../sharing';

let tagEngine: TagAutomations | null = null;
export function automations(): TagAutomations {
  return tagEngine ??= new TagAutomations({
    generate, track, defaultModel, autogenModel, store: kv(), isConsentError, mapModel: remapModel,
    sender: (send, meeting) => sends().send(meeting.id, send, false),
    workflowSender: async (block, meetingId) => {
      if (!block.send) throw new Error('This send block has no destination.');
      const result = await sends().send(meetingId, block.send as Parameters<ReturnType<typeof sends>['send']>[1], false);
      return { alreadySent: result.alreadySent === true };
    },
  });
}

/** The meeting page's "Run automations". */
export const runMeetingAutomations = (meetingId: string) => automations().runOnMeeting(meetingId, (models) => ensureCloudPermission(models));

let rules: FolderRuleRunner | null = null;
export function folderRules(): FolderRuleRunner {
  return rules ??= new FolderRuleRunner({
    now: () => Date.now(), generate, track, defaultModel, store: kv(), isConsentError,
    notifyReport: notifyReportReady,
    extract: (m, model, members) => extractActionItems(m.segments ?? [], model || modelFor('actions'), members, false,
      { generate, track, lastRoute: () => lastAiRequest()?.route ?? 'none' }),
    runAutomation: (tagId, meetingId) => automations().retroRun(tagId, [meetingId], { strict: true, concurrency: 1 }),
    autosortActive: () => autoSort().active(),
    userId: () => sends().userId(),
    send: (destination, meetingId, opts) => sends().send(meetingId, { destination, includeTranscript: opts.includeTranscript }, false),
  });
}

/** The wiki and folder-brief refresh the meeting page starts after a summary. */
export async function knowledgeRefresh(meetingId: string, summary: string): Promise<void> {
  const meeting = await getMeeting<FullMeeting>({ id: meetingId });
  await refreshKnowledge(meeting, summary, { generate, defaultModel });
}

export const FIRST_TICK_MS = 20_000;
export const TICK_EVERY_MS = 300_000;

/** Started once by the main page; returns the stop. */
export function startBackgroundJobs(): () => void {
  const runner = folderRules();
  const tick = () => { void runner.tick(); };
  const first = setTimeout(tick, FIRST_TICK_MS);
  const every = setInterval(tick, TICK_EVERY_MS);
  window.addEventListener('focus', tick);
  void runDueReports(reportDeps);
  const onConsent = () => { if (cloudConsent() === 'granted') void automations().replayDeferred(); };
  const offConsent = on('sonvel:cloud-ai-consent-changed', onConsent);
  const offSummary = summaryJobs.onSummaryReady((id) => { void autoSort().onSummaryReady(id); });
  const stopBriefings = startPrepBriefings();
  return () => {
    stopBriefings();
    clearTimeout(first);
    clearInterval(every);
    window.removeEventListener('focus', tick);
    offConsent();
    offSummary();
  };
}
