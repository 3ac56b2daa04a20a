// Model catalogues: cloud router models (the first is the default) and the
// local model server's downloadable models.
import { localModelDownload, type ModelSource } from '../../bridge/config';

export interface CloudModel { id: string; label: string; note: string; byok?: boolean; images?: boolean }

export const CLOUD_MODELS: readonly CloudModel[] = [
  { id: 'anthropic/claude-haiku-5.5', label: 'Claude Haiku 5.5', note: 'Cheap, fast, accurate (default)' },
  { id: 'anthropic/claude-haiku-4.5', label: 'Claude Haiku 4.5 (legacy)', note: 'Previous default — kept so saved picks still work' },
  { id: 'openai/gpt-4o-mini', label: 'GPT-4o mini', note: 'Cheap OpenAI' },
  { id: 'google/gemini-2.5-flash', label: 'Gemini Flash', note: 'Cheap Google', images: true },
  { id: 'anthropic/claude-sonnet-5.5', label: 'Claude Sonnet 5.5', note: 'Higher quality, pricier', images: true },
  { id: 'google/gemini-2.5-pro', label: 'Gemini 2.5 Pro', note: 'Long context, strong reasoning', images: true },
  { id: 'openai/gpt-5.1', label: 'GPT-5.1', note: 'OpenAI flagship', images: true },
  {
    id: 'anthropic/claude-opus-5.5',
    label: 'Claude Opus 5.5',
    note: 'Most capable Claude — your own key (BYOK) required (cheaper than Opus 4.8)',
    byok: true,
    images: true,
  },
];

export const DEFAULT_MODEL = CLOUD_MODELS[0].id;

export interface LocalModel {
  id: string; label: string; note: string; file: string; size: string; memory: string;
  strengths: string; licence: string;
}

// Download addresses and checksums are build settings (localModelDownload).
export const LOCAL_MODELS: readonly LocalModel[] = [
  { id: 'gemma-3-4b', label: 'Gemma 3 4B', note: 'Best quality per RAM; 128K context', file: 'gemma-3-4b-it-Q4_K_M.gguf', size: '2.5 GB', memory: '8 GB+', strengths: 'Balanced quality · long context', licence: 'Gemma' },
  { id: 'qwen3-4b', label: 'Qwen 3 4B', note: 'Strong reasoning; multilingual', file: 'Qwen3-4B-Q4_K_M.gguf', size: '2.5 GB', memory: '8 GB+', strengths: 'Reasoning · multilingual', licence: 'Apache-2.0' },
  { id: 'granite-3.3-2b', label: 'IBM Granite 3.3 2B', note: 'Small & fast; enterprise-tuned', file: 'granite-3.3-2b-instruct-Q4_K_M.gguf', size: '1.5 GB', memory: '4 GB+', strengths: 'Fast · low RAM', licence: 'Apache-2.0' },
  { id: 'llama-3.2-3b', label: 'Llama 3.2 3B', note: 'Well-rounded; broad support', file: 'Llama-3.2-3B-Instruct-Q4_K_M.gguf', size: '2.0 GB', memory: '6 GB+', strengths: 'General purpose', licence: 'Llama 3.2' },
  { id: 'phi-4-mini', label: 'Phi-4 Mini', note: 'Compact; strong at instructions', file: 'microsoft_Phi-4-mini-instruct-Q4_K_M.gguf', size: '2.5 GB', memory: '6 GB+', strengths: 'Concise · instruction-following', licence: 'MIT' },
];

/** Where this build downloads a local model from; null when it cannot. */
export function localModelSource(m: LocalModel): ModelSource | null {
  return localModelDownload(m.id);
}

export const ON_DEVICE_NOTE = 'Free, on-device — no API key';
// The macOS on-device model's id; what names it sits behind SYSTEM_MODEL where it is shown.
export const APPLE_MODEL_ID = 'apple:foundation';

export function localModelId(m: LocalModel): string { return `local:${m.file}`; }
export function localPickerLabel(m: LocalModel): string { return `Local: ${m.label}`; }

export function acceptsImages(modelId: string): boolean {
  return CLOUD_MODELS.some((m) => m.id === modelId && m.images === true);
}

// Ids of models the router retired, and what a stored pick of them now means.
const RETIRED: Record<string, string> = {
  'anthropic/claude-sonnet-4.5': 'anthropic/claude-sonnet-5.5',
  'anthropic/claude-sonnet-5': 'anthropic/claude-sonnet-5.5',
  'anthropic/claude-opus-4.8': 'anthropic/claude-opus-5.5',
};

export function remapModel(id: string): string { return RETIRED[id] ?? id; }
