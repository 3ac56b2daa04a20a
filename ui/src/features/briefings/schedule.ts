// Pre-meeting briefings: a pass over the calendar events ahead, one at a
// time, and for each event without one a "Prep: " note built from related
// meetings and open action items. Runs in the background: it never asks for
// cloud consent and ends a briefing quietly on any failure, so the next pass
// tries again. The map of event id to note is the lookup other views use.
import { getMeeting, listActionItems, saveMeeting, searchTranscripts } from '../../bridge/commands.gen';
import type { ActionItem, FullMeeting } from '../../bridge/records';
import type { KeyValueStore } from '../../services/kv-store';
import { KEYS, leadHoursOf } from '../../services/settings';
import {
  HITS_EXAMINED, type OwnAccount, PREP_PREFIX, type Related, type UpcomingEvent, briefingInstruction, briefingModel,
  briefingNotes, briefingTitle, buildContext, mediumWhen, type When, openItems, othersOf, overlap, peopleKeys, rankRelated,
  readEvent, searchTerms,
} from './context';

export const PASS_EVERY_MS = 900_000;
export const MS_ACCOUNT_KEY = 'sonvel.ms.account';

export interface Briefing { meetingId: string; generatedAt: number }

/** The stored map; a malformed value or entry reads as absent. */
export function briefingMap(store: KeyValueStore): Record<string, Briefing> {
  let v: unknown;
  try { v = JSON.parse(store.getItem(KEYS.dossiersMap) ?? '{}'); } catch { return {}; }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out: Record<string, Briefing> = {};
  for (const [id, b] of Object.entries(v as Record<string, unknown>)) {
    const meetingId = (b as { meetingId?: unknown } | null)?.meetingId;
    const at = (b as { generatedAt?: unknown } | null)?.generatedAt;
    if (typeof meetingId === 'string' && meetingId) out[id] = { meetingId, generatedAt: typeof at === 'number' ? at : 0 };
  }
  return out;
}

/** The briefing prepared for a calendar event, if any (the copilot card and "Coming up" ask this). */
export function briefingFor(store: KeyValueStore, eventId: string): Briefing | null {
  const map = briefingMap(store);
  return Object.hasOwn(map, eventId) ? map[eventId] : null;
}

export const briefingsEnabled = (store: KeyValueStore) => store.getItem(KEYS.dossiersEnabled) === 'true';
export const leadHours = (store: KeyValueStore) => leadHoursOf(store.getItem(KEYS.dossiersLeadHours));

/** The connected work account as the calendar sign-in stores it; null when not connected or unreadable. */
export function storedAccount(store: KeyValueStore): OwnAccount | null {
  try {
    const v = JSON.parse(store.getItem(MS_ACCOUNT_KEY) ?? 'null');
    if (!v || typeof v !== 'object') return null;
    const displayName = typeof v.displayName === 'string' ? v.displayName : '';
    return { displayName, mail: typeof v.mail === 'string' ? v.mail : null };
  } catch {
    return null;
  }
}

/** The calendar the briefings read; until one is connected there is no account and no event. */
export interface BriefingCalendar {
  account(): OwnAccount | null | Promise<OwnAccount | null>;
  /** Events from `from` over `days` days, at most `limit`; raw calendar events are fine. */
  upcoming(from: number, days: number, limit: number): Promise<unknown[]>;
}

export interface BriefingDeps {
  store: KeyValueStore;
  now: () => number;
  calendar: BriefingCalendar;
  /** The AI routing's generation call (it adds the workspace background). */
  generate: (user: string, system: string, model: string, opts: { interactive: false }) => Promise<string>;
  prompts: () => readonly { name: string; text: string }[];
  /** Installed local models in catalogue order, and the on-device model when available. */
  installedModels: () => Promise<string[]>;
  onDeviceModel: () => Promise<string | null>;
  defaultModel: () => string;
  /** "sonvel:dossiers-changed" for the page. */
  changed: () => void;
  when?: When;
  debug?: (...args: unknown[]) => void;
}

const quiet = async <T>(p: Promise<T>, fallback: T): Promise<T> => { try { return await p; } catch { return fallback; } };

export class BriefingScheduler {
  private running = false;

  constructor(private deps: BriefingDeps) {}

  /** One pass; a pass asked for while another runs is skipped. */
  async pass(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      const { store, now, calendar } = this.deps;
      if (!briefingsEnabled(store)) return;
      const me = await quiet(Promise.resolve(calendar.account()), null);
      if (!me) return;
      const lead = leadHours(store) * 3_600_000;
      let raw: unknown[];
      try { raw = await calendar.upcoming(now(), 1, 50); } catch { return; }
      const at = now();
      const done = briefingMap(store);
      const candidates = (Array.isArray(raw) ? raw : []).map(readEvent)
        .filter((e): e is UpcomingEvent => e !== null && e.start >= at && e.start - at <= lead && !done[e.id]);
      for (const event of candidates) {
        if (briefingFor(store, event.id)) continue;
        try {
          await this.brief(event, me);
        } catch (e) {
          this.deps.debug?.('[dossiers] dossier failed:', e);
        }
      }
    } finally {
      this.running = false;
    }
  }

  private async related(terms: string, keys: ReturnType<typeof peopleKeys>): Promise<Related[]> {
    if (!terms) return [];
    const hits = await quiet(searchTranscripts<{ meeting_id: string; snippet?: string }[]>({ query: terms, projectId: null, limit: 12 }), []);
    const seen = new Map<string, string>();
    for (const h of Array.isArray(hits) ? hits : []) {
      if (typeof h?.meeting_id === 'string' && !seen.has(h.meeting_id)) seen.set(h.meeting_id, typeof h.snippet === 'string' ? h.snippet : '');
      if (seen.size === HITS_EXAMINED) break;
    }
    const found: Related[] = [];
    let rank = 0;
    for (const [id, snippet] of seen) {
      const meeting = await quiet(getMeeting<FullMeeting>({ id }), null);
      if (meeting) found.push({ meeting, snippet, rank, overlap: 0 });
      rank++;
    }
    return rankRelated(found.map((r) => ({ ...r, overlap: overlap(r.meeting.attendees, keys) })));
  }

  private async model(): Promise<string> {
    const installed = await quiet(this.deps.installedModels(), []);
    const onDevice = installed.length ? null : await quiet(this.deps.onDeviceModel(), null);
    return briefingModel(installed, onDevice, this.deps.defaultModel());
  }

  private async brief(event: UpcomingEvent, me: OwnAccount): Promise<void> {
    const { store } = this.deps;
    const title = briefingTitle(event);
    const others = othersOf(event.attendees, me);
    const keys = peopleKeys(others);
    const related = await this.related(searchTerms(title, others), keys);
    const relatedIds = new Set(related.map((r) => r.meeting.id));
    const items = await quiet(listActionItems<ActionItem[]>({ meetingId: null }), []);
    const context = buildContext(event, others, related, openItems(Array.isArray(items) ? items : [], keys, relatedIds),
      this.deps.when ?? mediumWhen);
    let reply: string;
    try {
      reply = (await this.deps.generate(context, briefingInstruction(title, this.deps.prompts()), await this.model(), { interactive: false })).trim();
    } catch (e) {
      this.deps.debug?.('[dossiers] generation skipped:', e);
      return;
    }
    if (!reply) { this.deps.debug?.('[dossiers] generation skipped:', 'empty reply'); return; }
    const saved = await saveMeeting<{ id: string }>({ input: {
      title: `${PREP_PREFIX}${title}`, project_id: null, segments: [], notes: briefingNotes(reply), summary: '', images: [],
      attendees: event.attendees.length ? event.attendees : null,
    } });
    // Read again: the map may have changed while the model wrote.
    const map = briefingMap(store);
    map[event.id] = { meetingId: saved.id, generatedAt: this.deps.now() };
    store.setItem(KEYS.dossiersMap, JSON.stringify(map));
    this.deps.changed();
  }
}

export interface Timers {
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  /** Calls `fn` on every change of the briefing settings; returns the unsubscribe. */
  onSettingsChanged: (fn: () => void) => () => void;
}

/** A pass now, every 15 minutes and after each settings change; returns the stop. */
export function startBriefings(scheduler: BriefingScheduler, timers: Timers): () => void {
  const pass = () => { void scheduler.pass(); };
  pass();
  const every = timers.setInterval(pass, PASS_EVERY_MS);
  const off = timers.onSettingsChanged(pass);
  return () => { timers.clearInterval(every); off(); };
}
