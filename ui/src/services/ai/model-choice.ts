// Which model a task uses: the stored pick (retired ids remapped) or the default.
import { CLOUD_MODELS, DEFAULT_MODEL, acceptsImages, remapModel } from './models';
import { KEYS, settings } from '../settings';
import { readKey } from '../kv-store';

export function defaultModel(): string { return settings.storedModel() || DEFAULT_MODEL; }

export type ModelTask = 'summary' | 'chat' | 'actions';

export function modelFor(task: ModelTask): string {
  const stored = task === 'summary' ? settings.summaryModel() : task === 'chat' ? settings.chatModel() : settings.actionsModel();
  return stored || defaultModel();
}

export function copilotVisionModel(): string {
  const stored = remapModel(readKey(KEYS.copilotVisionModel) ?? '');
  if (stored && acceptsImages(stored)) return stored;
  const def = defaultModel();
  if (acceptsImages(def)) return def;
  return CLOUD_MODELS.find((m) => m.images)?.id ?? def;
}

export function maxTokensFor(length: 'standard' | 'detailed'): number | null {
  return length === 'detailed' ? 4096 : null;
}

/** The model of work nobody asked for on the spot: auto-titles, sorting, automations. */
export const autogenModel = () => settings.autogenModel() || defaultModel();
