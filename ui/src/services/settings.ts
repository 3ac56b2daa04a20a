// The preference key registry: every stored key with its default and typed
// getter/setter, and the page events sent when some of them change.
import { remapModel } from './ai/models';
import { readJson, readKey as read, writeKey as write } from './kv-store';
import { emit, type PageEventName } from './page-events';

export { kv, setSettingsStore, type KeyValueStore } from './kv-store';

export const KEYS = {
  consentEnabled: 'sonvel.consent.enabled',
  consentText: 'sonvel.consent.text',
  apiKey: 'sonvel.llm.apiKey',
  model: 'sonvel.llm.model',
  prompts: 'sonvel.prompts',
  selectedPrompt: 'sonvel.prompts.selected',
  autoDetect: 'sonvel.autoDetect.enabled',
  systemAudio: 'sonvel.systemAudio.enabled',
  onboarded: 'sonvel.onboarded',
  transcriptionMode: 'sonvel.transcription.mode',
  asrEngine: 'sonvel.asr.engine',
  voiceprints: 'sonvel.voiceprints.enabled',
  autogenEnabled: 'sonvel.autogen.enabled',
  autogenModel: 'sonvel.autogen.model',
  actionsModel: 'sonvel.actions.model',
  summaryModel: 'sonvel.summary.model',
  chatModel: 'sonvel.chat.model',
  responseLength: 'sonvel.ai.length',
  aiSource: 'sonvel.ai.source',
  taskStages: 'sonvel.tasks.stages',
  wenloFeedback: 'sonvel.wenlo.feedback.enabled',
  errorReports: 'sonvel.errorReports.enabled',
  usageData: 'sonvel.analytics.usageData',
  copilotScreenAwareness: 'sonvel.copilot.screenAwareness',
  copilotScreenDisclosed: 'sonvel.copilot.screenAwareness.disclosed',
  copilotVisionModel: 'sonvel.copilot.visionModel',
  copilotOverlayPos: 'copilot.overlay.pos',
  copilotOverlaySize: 'copilot.overlay.size',
  copilotAutoAnswer: 'copilot.autoAnswer',
  folderRecursiveDefault: 'sonvel.folders.recursiveDefault',
  folderRecursiveOverrides: 'sonvel.folders.recursiveOverrides',
  migrated: 'sonvel.migrated.v1',
  cloudConsent: 'sonvel.ai.cloudConsent',
  sidebarExpanded: 'sonvel.sidebar.expanded',
  updateCheckFailures: 'sonvel.update.checkFailures',
  updateLastCheck: 'sonvel.update.lastCheck',
  updateDismissed: 'sonvel.update.dismissed',
  firstMeetingMilestone: 'sonvel:first-meeting-milestone',
  installId: 'sonvel.analytics.installId',
  analyticsUserId: 'sonvel.analytics.userId',
  analyticsIdentified: 'sonvel.analytics.identified',
  analyticsLastVersion: 'sonvel.analytics.lastVersion',
  analyticsOncePrefix: 'sonvel.analytics.once.',
  crashCursor: 'sonvel.errorReports.crashCursor',
  speedTest: 'sonvel.ai.speedtest',
  dossiersEnabled: 'sonvel.dossiers.enabled',
  dossiersLeadHours: 'sonvel.dossiers.leadHours',
  dossiersMap: 'sonvel.dossiers.map',
  comingUpDays: 'sonvel.comingup.days',
  msImportEnabled: 'sonvel.ms.import.enabled',
  msImportDays: 'sonvel.ms.import.days',
  teammatesDismissed: 'sonvel.teammates.dismissed',
  teammatesNudge: 'sonvel.teammates.nudge',
  teammatesNudgeSeen: 'sonvel.teammates.nudgeSeen',
} as const;

export const DEFAULT_CONSENT_TEXT =
  'This meeting is being recorded and transcribed by Sonvel to generate notes and a summary. The audio is processed locally and discarded after transcription.';

/** On unless stored as anything but "true" (absent reads as on). */
const onByDefault = (key: string) => () => { const v = read(key); return v === null || v === 'true'; };
const offByDefault = (key: string) => () => read(key) === 'true';
const setBool = (key: string, event?: PageEventName) => (on: boolean) => {
  write(key, on ? 'true' : 'false');
  if (event) emit(event);
};
const text = (key: string, fallback: string) => () => read(key) ?? fallback;
const setText = (key: string) => (v: string) => write(key, v);

/** Briefing lead time: exactly "6" or "24", anything else (" 24", "0x18", "24.0") is the default 12. */
export function leadHoursOf(raw: string | null): 6 | 12 | 24 {
  return raw === '6' ? 6 : raw === '24' ? 24 : 12;
}

export const settings = {
  consentEnabled: onByDefault(KEYS.consentEnabled),
  setConsentEnabled: setBool(KEYS.consentEnabled),
  consentText: text(KEYS.consentText, DEFAULT_CONSENT_TEXT),
  setConsentText: setText(KEYS.consentText),
  storedModel: () => remapModel(read(KEYS.model) ?? ''),
  setModel: setText(KEYS.model),
  selectedPrompt: () => read(KEYS.selectedPrompt) || 'general',
  setSelectedPrompt: setText(KEYS.selectedPrompt),
  autoDetect: onByDefault(KEYS.autoDetect),
  setAutoDetect: setBool(KEYS.autoDetect),
  systemAudio: offByDefault(KEYS.systemAudio),
  setSystemAudio: setBool(KEYS.systemAudio),
  onboarded: offByDefault(KEYS.onboarded),
  setOnboarded: setBool(KEYS.onboarded),
  transcriptionMode: (): 'local' | 'cloud' => (read(KEYS.transcriptionMode) === 'cloud' ? 'cloud' : 'local'),
  setTranscriptionMode: setText(KEYS.transcriptionMode) as (v: 'local' | 'cloud') => void,
  asrEngine: () => read(KEYS.asrEngine) || 'whisper',
  setAsrEngine: setText(KEYS.asrEngine),
  voiceprints: offByDefault(KEYS.voiceprints),
  setVoiceprints: setBool(KEYS.voiceprints),
  autogenEnabled: offByDefault(KEYS.autogenEnabled),
  setAutogenEnabled: setBool(KEYS.autogenEnabled),
  autogenModel: () => remapModel(read(KEYS.autogenModel) ?? ''),
  setAutogenModel: setText(KEYS.autogenModel),
  actionsModel: () => remapModel(read(KEYS.actionsModel) ?? ''),
  setActionsModel: setText(KEYS.actionsModel),
  summaryModel: () => remapModel(read(KEYS.summaryModel) ?? ''),
  setSummaryModel: setText(KEYS.summaryModel),
  chatModel: () => remapModel(read(KEYS.chatModel) ?? ''),
  setChatModel: setText(KEYS.chatModel),
  responseLength: (): 'standard' | 'detailed' => (read(KEYS.responseLength) === 'detailed' ? 'detailed' : 'standard'),
  setResponseLength: setText(KEYS.responseLength) as (v: 'standard' | 'detailed') => void,
  aiSource: (): 'auto' | 'byok' | 'free' => {
    const v = read(KEYS.aiSource);
    return v === 'byok' || v === 'free' ? v : 'auto';
  },
  setAiSource: setText(KEYS.aiSource) as (v: 'auto' | 'byok' | 'free') => void,
  wenloFeedback: offByDefault(KEYS.wenloFeedback),
  setWenloFeedback: setBool(KEYS.wenloFeedback, 'sonvel:wenlo-feedback-changed'),
  errorReports: offByDefault(KEYS.errorReports),
  setErrorReports: setBool(KEYS.errorReports, 'sonvel:error-reports-changed'),
  // Nothing about usage leaves without the user's own tick: off unless "true".
  usageData: offByDefault(KEYS.usageData),
  setUsageData: setBool(KEYS.usageData, 'sonvel:usage-data-changed'),
  copilotScreenAwareness: offByDefault(KEYS.copilotScreenAwareness),
  setCopilotScreenAwareness: setBool(KEYS.copilotScreenAwareness),
  copilotScreenDisclosed: offByDefault(KEYS.copilotScreenDisclosed),
  setCopilotScreenDisclosed: setBool(KEYS.copilotScreenDisclosed),
  setCopilotVisionModel: setText(KEYS.copilotVisionModel),
  folderRecursiveDefault: offByDefault(KEYS.folderRecursiveDefault),
  setFolderRecursiveDefault: setBool(KEYS.folderRecursiveDefault),
  dossiersEnabled: offByDefault(KEYS.dossiersEnabled),
  setDossiersEnabled: setBool(KEYS.dossiersEnabled, 'sonvel:dossier-settings-changed'),
  dossiersLeadHours: () => leadHoursOf(read(KEYS.dossiersLeadHours)),
  setDossiersLeadHours: (h: 6 | 12 | 24) => { write(KEYS.dossiersLeadHours, String(h)); emit('sonvel:dossier-settings-changed'); },
  comingUpDays: (): 1 | 3 | 7 | 14 => {
    const v = Number(read(KEYS.comingUpDays));
    return v === 3 || v === 7 || v === 14 ? v : 1;
  },
  setComingUpDays: (d: 1 | 3 | 7 | 14) => { write(KEYS.comingUpDays, String(d)); emit('sonvel:comingup-days-changed'); },
  msImportEnabled: onByDefault(KEYS.msImportEnabled),
  setMsImportEnabled: setBool(KEYS.msImportEnabled),
  msImportDays: (): 7 | 14 | 30 | 90 => {
    const v = Number(read(KEYS.msImportDays));
    return v === 7 || v === 14 || v === 90 ? v : 30;
  },
  setMsImportDays: (d: 7 | 14 | 30 | 90) => write(KEYS.msImportDays, String(d)),
  folderRecursiveOverrides: (): Record<string, boolean> => readJson(
    KEYS.folderRecursiveOverrides,
    (v): v is Record<string, boolean> => typeof v === 'object' && v !== null && !Array.isArray(v),
    () => ({}),
  ),
  setFolderRecursiveOverrides: (m: Record<string, boolean>) => write(KEYS.folderRecursiveOverrides, JSON.stringify(m)),
};

export function folderShowsSubfolders(folderId: string): boolean {
  const overrides = settings.folderRecursiveOverrides();
  const v = overrides[folderId];
  return typeof v === 'boolean' ? v : settings.folderRecursiveDefault();
}
