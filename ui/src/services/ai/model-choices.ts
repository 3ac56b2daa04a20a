// The models a view may offer: installed local models, the on-device model
// when it is available, then the cloud models. The on-device question is
// asked once at a time for every view together.
import { SYSTEM_MODEL } from '../../bridge/platform';
import { APPLE_MODEL_ID, CLOUD_MODELS, LOCAL_MODELS, ON_DEVICE_NOTE, localModelId, localPickerLabel } from './models';

export interface ModelEntry { id: string; label: string; note: string }

export interface ModelSources {
  /** `local_llm_status` for the given files: which of them are present. */
  localStatus(files: string[]): Promise<unknown>;
  /** `apple_llm_status`: {available}. */
  appleStatus(): Promise<unknown>;
}

export interface ModelChoicesState { list: ModelEntry[]; ready: boolean }

function presentFiles(answer: unknown): Set<string> {
  const out = new Set<string>();
  if (!Array.isArray(answer)) return out;
  for (const s of answer) {
    if (s && typeof s === 'object' && (s as { present?: unknown }).present === true) {
      const f = (s as { file?: unknown }).file;
      if (typeof f === 'string') out.add(f);
    }
  }
  return out;
}

export class ModelChoices {
  private local: ModelEntry[] = [];
  private apple = false;
  private localReady = false;
  private appleReady = false;
  private appleAsking: Promise<void> | null = null;
  private localAsked = false;
  private watchers = new Set<(s: ModelChoicesState) => void>();

  constructor(private sources: ModelSources) {}

  state(): ModelChoicesState {
    const list = [
      ...this.local,
      ...(SYSTEM_MODEL && this.apple ? [{ id: APPLE_MODEL_ID, label: 'Apple Intelligence (on-device)', note: ON_DEVICE_NOTE }] : []),
      ...CLOUD_MODELS.map((m) => ({ id: m.id, label: m.label, note: m.note })),
    ];
    return { list, ready: this.localReady && this.appleReady };
  }

  subscribe(fn: (s: ModelChoicesState) => void): () => void {
    this.watchers.add(fn);
    return () => { this.watchers.delete(fn); };
  }

  /** Called when a view using the list appears. */
  use(): Promise<void> {
    const asks: Promise<void>[] = [];
    if (!this.localAsked) { this.localAsked = true; asks.push(this.refreshLocal()); }
    if (!this.apple) asks.push(this.askApple());
    return Promise.all(asks).then(() => {});
  }

  /** After a model download finished. */
  async refreshLocal(): Promise<void> {
    try {
      const present = presentFiles(await this.sources.localStatus(LOCAL_MODELS.map((m) => m.file)));
      this.local = LOCAL_MODELS.filter((m) => present.has(m.file))
        .map((m) => ({ id: localModelId(m), label: localPickerLabel(m), note: ON_DEVICE_NOTE }));
    } catch { /* keep what was known */ }
    this.localReady = true;
    this.changed();
  }

  private askApple(): Promise<void> {
    if (!this.appleAsking) {
      this.appleAsking = (async () => {
        try {
          const a = await this.sources.appleStatus();
          if (a && typeof a === 'object' && (a as { available?: unknown }).available === true) this.apple = true;
        } catch { /* counts as an answer */ }
        this.appleReady = true;
        this.appleAsking = null;
        this.changed();
      })();
    }
    return this.appleAsking;
  }

  private changed(): void {
    const s = this.state();
    for (const fn of [...this.watchers]) fn(s);
  }
}

/**
 * The model a view should use: the chosen one, except a local or on-device
 * choice that the ready list no longer has, which falls back to the default.
 */
export function effectiveModel(chosen: string, state: ModelChoicesState, fallback: string): string {
  if (!chosen) return fallback;
  const onThisComputer = chosen.startsWith('local:') || chosen.startsWith('apple:');
  if (onThisComputer && state.ready && !state.list.some((m) => m.id === chosen)) return fallback;
  return chosen;
}

export const RESPONSE_LENGTHS = [
  { id: 'standard', label: 'Standard' },
  { id: 'detailed', label: 'Detailed' },
] as const;
export const RESPONSE_LENGTH_HINT = 'Response length — Standard is concise, Detailed is thorough';
