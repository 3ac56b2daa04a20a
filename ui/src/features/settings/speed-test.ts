// The AI speed test without the page: which lanes run, and how one streamed
// answer becomes first-token time, tokens per second and a rating.
import { speedRating } from './format';
import { SYSTEM_MODEL } from '../../bridge/platform';
import { offeredText } from '../../bridge/build-words';

export interface Lane { label: string; model: string }
export interface SpeedRow {
  lane: string;
  state: 'measuring' | 'done' | 'failed';
  firstTokenMs?: number;
  tokensPerSec?: number;
  totalMs?: number;
  rating?: string;
  error?: string;
}

export const SPEED_PROMPT = { user: 'Name three colors of the rainbow.', system: 'You are a helpful assistant. Reply in one short sentence.', maxTokens: 48 };
export const FALLBACK_ONLINE_MODEL = 'anthropic/claude-haiku-5.5';

export interface LaneInputs {
  defaultModel: string;
  cloudLabel: (model: string) => string | null;
  route: (model: string) => string;
  appleAvailable: boolean;
  presentLocal: { label: string; model: string }[];
}

export function speedLanes(i: LaneInputs): { lanes: Lane[]; notes: string[] } {
  const lanes: Lane[] = [];
  const notes: string[] = [];
  const online = i.cloudLabel(i.defaultModel) !== null ? i.defaultModel : FALLBACK_ONLINE_MODEL;
  const label = i.cloudLabel(online) ?? online;
  const r = i.route(online);
  if (r === 'free') lanes.push({ label: `${label} · free tier`, model: online });
  else if (r === 'byok') lanes.push({ label: `${label} · your key`, model: online });
  else notes.push('Online model: sign in or add an API key to test it.');
  if (SYSTEM_MODEL && i.appleAvailable) lanes.push({ label: 'Apple Intelligence', model: 'apple:foundation' });
  const noLocal = offeredText('speedTestNoLocal');
  if (i.presentLocal.length === 0 && noLocal) notes.push(noLocal);
  for (const m of i.presentLocal) lanes.push({ label: `Local: ${m.label}`, model: m.model });
  return { lanes, notes };
}

/** Times of one finished lane: start, first delta (or none) and end, with the answer. */
export function measure(lane: string, start: number, firstDelta: number | null, end: number, answer: string): SpeedRow {
  const total = end - start;
  const first = firstDelta === null ? total : firstDelta - start;
  const tokens = Math.max(1, Math.round(answer.trim().length / 4));
  const span = Math.max(1, end - (firstDelta ?? start));
  return {
    lane, state: 'done', firstTokenMs: first, totalMs: total, tokensPerSec: tokens / (span / 1000), rating: speedRating(first),
  };
}

export interface StoredRun { at: string; rows: SpeedRow[] }

export function readStoredRun(raw: string | null): StoredRun | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as StoredRun;
    return v && typeof v.at === 'string' && Array.isArray(v.rows) ? v : null;
  } catch {
    return null;
  }
}
