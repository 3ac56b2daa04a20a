// The one-time permission to send meeting text to a cloud model: stored
// once, asked at most once at a time, and never asked without a view to ask in.
import { emit } from '../page-events';
import { KEYS, kv } from '../settings';
import { AiConsentError } from './errors';
import { isCloud, route, type Route } from './routing';

export type Consent = 'granted' | 'denied' | null;

export function cloudConsent(): Consent {
  const v = kv().getItem(KEYS.cloudConsent);
  return v === 'granted' || v === 'denied' ? v : null;
}

export function storeCloudConsent(v: Consent): void {
  if (v === null) kv().removeItem(KEYS.cloudConsent);
  else kv().setItem(KEYS.cloudConsent, v);
  emit('sonvel:cloud-ai-consent-changed');
}

type Prompt = () => Promise<boolean>;
let prompt: Prompt | null = null;
let openQuestion: Promise<boolean> | null = null;

export function registerPermissionPrompt(fn: Prompt): () => void {
  prompt = fn;
  return () => { if (prompt === fn) prompt = null; };
}

export async function requireCloudPermission(r: Route, interactive: boolean): Promise<void> {
  if (!isCloud(r)) return;
  const stored = cloudConsent();
  if (stored === 'granted') return;
  if (stored === 'denied') throw new AiConsentError('denied');
  if (!interactive || !prompt) throw new AiConsentError('undecided');
  if (!openQuestion) {
    const ask = prompt;
    openQuestion = (async () => {
      try {
        const granted = (await ask()) === true;
        storeCloudConsent(granted ? 'granted' : 'denied');
        return granted;
      } finally {
        openQuestion = null;
      }
    })();
  }
  if (!(await openQuestion)) throw new AiConsentError('denied');
}

export async function ensureCloudPermission(models: string | string[]): Promise<boolean> {
  const list = Array.isArray(models) ? models : [models];
  const cloud = list.map((m) => route(m)).find(isCloud);
  if (!cloud) return true;
  try {
    await requireCloudPermission(cloud, true);
    return true;
  } catch (e) {
    if (e instanceof AiConsentError) return false;
    throw e;
  }
}
