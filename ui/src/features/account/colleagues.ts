// Colleagues from the same mail domain who already have an account, and the
// one-time hint after sign-in. Public mail providers never give hints.
import type { KeyValueStore } from '../../services/kv-store';
import { KEYS } from '../../services/settings';
import { FREE_MAIL_DOMAINS, mailDomain } from './free-mail';

export { FREE_MAIL_DOMAINS, mailDomain };

export function isPersonalAddress(email: string | null | undefined): boolean {
  const d = mailDomain(email);
  return d === null || FREE_MAIL_DOMAINS.includes(d);
}

export interface Colleague { display_name: string | null; email: string }

export function colleaguesOf(answer: unknown): Colleague[] {
  if (!Array.isArray(answer)) return [];
  const out: Colleague[] = [];
  for (const r of answer) {
    if (!r || typeof r !== 'object') continue;
    const { display_name: name, email } = r as Record<string, unknown>;
    if (typeof email !== 'string' || email === '') continue;
    out.push({ display_name: typeof name === 'string' && name !== '' ? name : null, email });
  }
  return out;
}

const CACHE_MS = 300_000;

/** The procedure's list, kept for five minutes; a failure is an empty list. */
export class ColleagueCache {
  private kept: { at: number; list: Colleague[] } | null = null;
  constructor(private fetchList: () => Promise<unknown>, private now: () => number = Date.now) {}

  async list(): Promise<Colleague[]> {
    if (this.kept && this.now() - this.kept.at < CACHE_MS) return this.kept.list;
    let list: Colleague[];
    try { list = colleaguesOf(await this.fetchList()); } catch { list = []; }
    this.kept = { at: this.now(), list };
    return list;
  }

  clear(): void { this.kept = null; }
}

/** After sign-in: stores a hint for the sidebar when colleagues exist and no hint was shown yet. */
export async function noteColleagues(email: string | null, cache: ColleagueCache, store: KeyValueStore, now: number): Promise<void> {
  if (store.getItem(KEYS.teammatesNudgeSeen) === '1' || store.getItem(KEYS.teammatesNudge) !== null) return;
  if (isPersonalAddress(email)) return;
  const list = await cache.list();
  if (list.length === 0) return;
  store.setItem(KEYS.teammatesNudge, JSON.stringify({ domain: mailDomain(email), count: list.length, ts: now }));
}
