// Preferences kept in the pages' shared local storage: the key registry with
// defaults and typed getters/setters, the one-time copy of the sibling
// application's keys, the summary prompt library and the task-stage list.
import { CLOUD_MODELS, DEFAULT_MODEL, acceptsImages } from './ai/models';

// --- storage ---------------------------------------------------------------

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  key(index: number): string | null;
  readonly length: number;
}

let store: KeyValueStore | null = null;
export function setSettingsStore(s: KeyValueStore | null): void { store = s; }
export function kv(): KeyValueStore {
  return store ?? (globalThis as unknown as { localStorage: KeyValueStore }).localStorage;
}

const read = (key: string) => kv().getItem(key);
const write = (key: string, value: string) => kv().setItem(key, value);

function notify(event: string): void {
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
    window.dispatchEvent(new Event(event));
  }
}

function readJson<T>(key: string, valid: (v: unknown) => v is T, fallback: () => T): T {
  const raw = read(key);
  if (raw === null) return fallback();
  try {
    const v = JSON.parse(raw);
    return valid(v) ? v : fallback();
  } catch {
    return fallback();
  }
}

// --- keys --------------------------------------------------------------------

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
  folderRecursiveDefault: 'sonvel.folders.recursiveDefault',
  folderRecursiveOverrides: 'sonvel.folders.recursiveOverrides',
  migrated: 'sonvel.migrated.v1',
  cloudConsent: 'sonvel.ai.cloudConsent',
} as const;

export const EVENTS = {
  usageData: 'sonvel:usage-data-changed',
  errorReports: 'sonvel:error-reports-changed',
  wenloFeedback: 'sonvel:wenlo-feedback-changed',
  cloudConsent: 'sonvel:cloud-ai-consent-changed',
} as const;

export const DEFAULT_CONSENT_TEXT =
  'This meeting is being recorded and transcribed by Sonvel to generate notes and a summary. The audio is processed locally and discarded after transcription.';

/** On unless stored as anything but "true" (absent reads as on). */
const onByDefault = (key: string) => () => { const v = read(key); return v === null || v === 'true'; };
const offByDefault = (key: string) => () => read(key) === 'true';
const setBool = (key: string, event?: string) => (on: boolean) => {
  write(key, on ? 'true' : 'false');
  if (event) notify(event);
};
const text = (key: string, fallback: string) => () => read(key) ?? fallback;
const setText = (key: string) => (v: string) => write(key, v);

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
  setWenloFeedback: setBool(KEYS.wenloFeedback, EVENTS.wenloFeedback),
  errorReports: offByDefault(KEYS.errorReports),
  setErrorReports: setBool(KEYS.errorReports, EVENTS.errorReports),
  usageData: () => read(KEYS.usageData) !== 'false',
  setUsageData: setBool(KEYS.usageData, EVENTS.usageData),
  copilotScreenAwareness: offByDefault(KEYS.copilotScreenAwareness),
  setCopilotScreenAwareness: setBool(KEYS.copilotScreenAwareness),
  copilotScreenDisclosed: offByDefault(KEYS.copilotScreenDisclosed),
  setCopilotScreenDisclosed: setBool(KEYS.copilotScreenDisclosed),
  setCopilotVisionModel: setText(KEYS.copilotVisionModel),
  folderRecursiveDefault: offByDefault(KEYS.folderRecursiveDefault),
  setFolderRecursiveDefault: setBool(KEYS.folderRecursiveDefault),
  folderRecursiveOverrides: (): Record<string, boolean> => readJson(
    KEYS.folderRecursiveOverrides,
    (v): v is Record<string, boolean> => typeof v === 'object' && v !== null && !Array.isArray(v),
    () => ({}),
  ),
  setFolderRecursiveOverrides: (m: Record<string, boolean>) => write(KEYS.folderRecursiveOverrides, JSON.stringify(m)),
};

// --- models ------------------------------------------------------------------

const RETIRED: Record<string, string> = {
  'anthropic/claude-sonnet-4.5': 'anthropic/claude-sonnet-5.5',
  'anthropic/claude-sonnet-5': 'anthropic/claude-sonnet-5.5',
  'anthropic/claude-opus-4.8': 'anthropic/claude-opus-5.5',
};

export function remapModel(id: string): string { return RETIRED[id] ?? id; }

export function defaultModel(): string { return settings.storedModel() || DEFAULT_MODEL; }

export type ModelTask = 'summary' | 'chat' | 'actions';

export function modelFor(task: ModelTask): string {
  const stored = task === 'summary' ? settings.summaryModel() : task === 'chat' ? settings.chatModel() : settings.actionsModel();
  return stored || defaultModel();
}

export function copilotVisionModel(): string {
  const stored = remapModel(read(KEYS.copilotVisionModel) ?? '');
  if (stored && acceptsImages(stored)) return stored;
  const def = defaultModel();
  if (acceptsImages(def)) return def;
  return CLOUD_MODELS.find((m) => m.images)?.id ?? def;
}

export function maxTokensFor(length: 'standard' | 'detailed'): number | null {
  return length === 'detailed' ? 4096 : null;
}

export function folderShowsSubfolders(folderId: string): boolean {
  const overrides = settings.folderRecursiveOverrides();
  const v = overrides[folderId];
  return typeof v === 'boolean' ? v : settings.folderRecursiveDefault();
}

// --- key copy from the sibling application --------------------------------------

/**
 * Copies every "qorm.*" key to "sonvel.*" once, never overwriting. The old copy
 * of a key that was moved is removed so it does not linger as a second source.
 */
export function migrateSiblingKeys(): void {
  const s = kv();
  if (s.getItem(KEYS.migrated) !== null) return;
  const keys: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k !== null && k.startsWith('qorm.')) keys.push(k);
  }
  for (const k of keys) {
    const target = `sonvel.${k.slice('qorm.'.length)}`;
    if (s.getItem(target) === null) {
      const v = s.getItem(k);
      if (v !== null) {
        s.setItem(target, v);
        s.removeItem(k);
      }
    }
  }
  s.setItem(KEYS.migrated, 'true');
}

// --- prompts -----------------------------------------------------------------

export interface SummaryPrompt { id: string; name: string; text: string }

const GENERAL_TEXT = [
  'You are an expert meeting note-taker. Using ONLY the transcript provided, write clean Markdown with these sections:',
  '',
  '## Summary',
  'A concise paragraph of what was discussed.',
  '',
  '## Key decisions',
  'Bullet points of decisions made.',
  '',
  '## Action items',
  'Bullet points as: owner — task — due date (if mentioned).',
  '',
  'Cite supporting moments with their timestamp like [3:24]. Do not invent anything not in the transcript. If something is unclear, say so rather than guessing.',
].join('\n');

export const BUILTIN_PROMPTS: readonly SummaryPrompt[] = [
  { id: 'general', name: 'General summary', text: GENERAL_TEXT },
  {
    id: 'actions',
    name: 'Action items only',
    text: "From the transcript, extract ONLY action items as Markdown bullets in the form: owner — task — due date (if mentioned), each with a [m:ss] timestamp. If there are none, say 'No action items found.' Do not invent anything.",
  },
  {
    id: 'minutes',
    name: 'Detailed minutes',
    text: "Write formal meeting minutes in Markdown from the transcript: attendees (by speaker label), agenda/topics discussed in order, decisions, action items (owner/task/due), and open questions. Cite timestamps [m:ss]. Use only what's in the transcript.",
  },
];

export function prompts(): SummaryPrompt[] {
  return readJson(
    KEYS.prompts,
    (v): v is SummaryPrompt[] => Array.isArray(v) && v.length > 0,
    () => BUILTIN_PROMPTS.map((p) => ({ ...p })),
  );
}

export function savePrompts(list: SummaryPrompt[]): void { write(KEYS.prompts, JSON.stringify(list)); }

// --- task stages ---------------------------------------------------------------

export interface TaskStage { id: string; title: string; terminal?: boolean }

export const DEFAULT_STAGES: readonly TaskStage[] = [
  { id: 'approved', title: 'To do' },
  { id: 'in_progress', title: 'In progress' },
  { id: 'done', title: 'Done', terminal: true },
];

export function normalizeStages(list: unknown): TaskStage[] {
  const items = Array.isArray(list) ? list : [];
  const isObj = (s: unknown): s is Record<string, unknown> => typeof s === 'object' && s !== null;
  const terminalStage = items.find((s) => isObj(s) && (s.terminal === true || s.id === 'done')) as
    | Record<string, unknown> | undefined;
  const terminalTitle = (typeof terminalStage?.title === 'string' && terminalStage.title.trim()) || 'Done';
  const kept: TaskStage[] = [];
  const seen = new Set<string>();
  for (const s of items) {
    if (!isObj(s)) continue;
    const { id, title, terminal } = s;
    if (typeof id !== 'string' || id === '' || typeof title !== 'string') continue;
    if (terminal === true || id === 'done' || id === 'suggested' || seen.has(id)) continue;
    seen.add(id);
    kept.push({ id, title: title.trim() || id });
  }
  if (kept.length === 0) kept.push({ id: 'approved', title: 'To do' });
  kept.push({ id: 'done', title: terminalTitle, terminal: true });
  return kept;
}

export function taskStages(): TaskStage[] {
  const raw = read(KEYS.taskStages);
  if (raw === null) return DEFAULT_STAGES.map((s) => ({ ...s }));
  try {
    const v = JSON.parse(raw);
    if (!Array.isArray(v) || v.length === 0) return DEFAULT_STAGES.map((s) => ({ ...s }));
    return normalizeStages(v);
  } catch {
    return DEFAULT_STAGES.map((s) => ({ ...s }));
  }
}

export function saveTaskStages(list: TaskStage[]): void {
  write(KEYS.taskStages, JSON.stringify(normalizeStages(list)));
}

export function newStageId(random: () => number = Math.random): string {
  let s = 'stage_';
  for (let i = 0; i < 7; i++) s += Math.floor(random() * 36).toString(36);
  return s;
}

export function stageById(stages: TaskStage[], id: string): TaskStage {
  return stages.find((s) => s.id === id) ?? stages[0];
}

export function todayText(now: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

export function isOverdue(due: string | null | undefined, status: string, now: Date = new Date()): boolean {
  if (!due || status === 'done') return false;
  const d = due.trim();
  if (/^\d{4}-\d{2}-\d{2}$/.test(d)) return d < todayText(now);
  const t = Date.parse(d);
  return !Number.isNaN(t) && t < now.getTime();
}
