// The page's one briefing scheduler, wired to the AI routing, the prompt
// library, local storage and the model status commands. The calendar comes
// from the work-account sign-in once that is installed; until then no pass
// finds an account and nothing runs.
import { appleLlmStatus, localLlmStatus } from '../../bridge/commands.gen';
import { defaultModel } from '../../services/ai/model-choice';
import { APPLE_MODEL_ID, LOCAL_MODELS, localModelId } from '../../services/ai/models';
import { SYSTEM_MODEL } from '../../bridge/platform';
import { generate } from '../../services/ai/generation';
import { kv } from '../../services/kv-store';
import { prompts } from '../../services/ai/prompts';
import { emit, on } from '../../services/page-events';
import { type BriefingCalendar, BriefingScheduler, startBriefings, storedAccount } from './schedule';

const notConnected: BriefingCalendar = {
  account: () => storedAccount(kv()),
  upcoming: async () => { throw new Error('no calendar is connected'); },
};
let calendar: BriefingCalendar = notConnected;

/** Installs the calendar (account and upcoming events); null puts back the not-connected one. */
export function setBriefingCalendar(c: Partial<BriefingCalendar> | null): void {
  calendar = c ? { ...notConnected, ...c } : notConnected;
}

/** Installed local models in catalogue order. */
export async function installedModels(): Promise<string[]> {
  const answer = await localLlmStatus<unknown>({ files: LOCAL_MODELS.map((m) => m.file) });
  const present = new Set((Array.isArray(answer) ? answer : [])
    .filter((s) => s && s.present === true && typeof s.file === 'string').map((s) => s.file as string));
  return LOCAL_MODELS.filter((m) => present.has(m.file)).map(localModelId);
}

export async function onDeviceModel(): Promise<string | null> {
  if (!SYSTEM_MODEL) return null;
  const a = await appleLlmStatus<{ available?: unknown } | null>();
  return a?.available === true ? APPLE_MODEL_ID : null;
}

let scheduler: BriefingScheduler | null = null;
export function briefings(): BriefingScheduler {
  return scheduler ??= new BriefingScheduler({
    store: kv(), now: () => Date.now(),
    calendar: { account: () => calendar.account(), upcoming: (from, days, limit) => calendar.upcoming(from, days, limit) },
    generate, prompts, installedModels, onDeviceModel, defaultModel,
    changed: () => emit('sonvel:dossiers-changed'),
    debug: (...args) => console.debug(...args),
  });
}

/** Started once by the main page: a pass now, every 15 minutes and on each settings change. */
export function startPrepBriefings(): () => void {
  return startBriefings(briefings(), {
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    onSettingsChanged: (fn) => on('sonvel:dossier-settings-changed', fn),
  });
}
