// The page's one sender and report sender, wired to the hosted session, the
// bridge, the summary jobs and the analytics seam. The hosted account's
// mirror of meetings and action items is installed by hosted sync; until
// then the pack stops before anything is posted.
import { getMeeting, listActionItems, updateMeeting } from '../../bridge/commands.gen';
import { services } from '../../bridge/config';
import type { ActionItem, FullMeeting } from '../../bridge/records';
import { hostedSession } from '../account';
import { AiConsentError, NoAiError } from '../../services/ai/errors';
import { generate } from '../../services/ai/generation';
import { prompts } from '../../services/ai/prompts';
import { settings } from '../../services/settings';
import { track } from '../../services/track';
import { defaultModel } from '../../services/ai/model-choice';
import { summaryJobs } from '../../services/ai/page-jobs';
import { type PackCloud, type Send, type SendResult, Sends, notConnectedCloud, sendMessage } from './sends';

let cloud: PackCloud = notConnectedCloud;
/** Hosted sync installs the meeting push and the action-item rows here. */
export function setPackCloud(c: PackCloud | null): void { cloud = c ?? notConnectedCloud; }

const session = hostedSession;
const accessToken = async () => session()?.access_token ?? null;

let sender: Sends | null = null;
export function sends(): Sends {
  return sender ??= new Sends({
    baseUrl: () => services().webAppUrl,
    accessToken,
    track,
    timeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC',
    userId: () => session()?.user.id ?? null,
    jobs: summaryJobs,
    getMeeting: (id) => getMeeting<FullMeeting>({ id }),
    updateMeeting: (m) => updateMeeting<FullMeeting>(m),
    localActionItems: async (meetingId) => (await listActionItems<ActionItem[]>({ meetingId })) ?? [],
    generate,
    summaryPrompt: () => {
      const list = prompts();
      return (list.find((p) => p.id === settings.selectedPrompt()) ?? list[0]).text;
    },
    autogenModel: () => settings.autogenModel() || defaultModel(),
    responseLength: () => settings.responseLength(),
    isNoAi: (e) => e instanceof NoAiError || (e as { name?: unknown } | null)?.name === 'NoAiError',
    isConsent: (e) => e instanceof AiConsentError || (e as { name?: unknown } | null)?.name === 'AiConsentError',
    get cloud() { return cloud; },
  });
}

/** Sends and returns the line to show. */
export async function sendAndDescribe(meetingId: string, send: Send, interactive: boolean): Promise<string> {
  const result: SendResult = await sends().send(meetingId, send, interactive);
  return sendMessage(send.destination, result);
}
