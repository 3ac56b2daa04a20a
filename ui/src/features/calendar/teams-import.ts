// Import of online-meeting transcripts from the work account as meetings:
// each transcript once, under an id that a second device of the same account
// computes the same way, into the "Imported from Microsoft Teams" folder.
import { countBucket } from '../analytics';
import { attendeesOf, eventStart, joinUrl, type CalendarEvent } from './events';
import { GraphError, errorText, type MsConnection } from './graph';
import { parseVtt } from './vtt';
import { legacyConnectorId, ownedConnectorId } from '../sync';

export { legacyConnectorId, ownedConnectorId };

export const IMPORT_FOLDER = 'Imported from Microsoft Teams';
export const NOTES_PREFIX = 'Imported from Microsoft Teams — ';
const DAY = 86_400_000;

export type ErrorClass = 'auth' | 'forbidden' | 'transient';
export interface ImportOutcome {
  ok: boolean; at: number;
  scanned: number; resolved: number; unresolved: number; refused: number; imported: number;
  errorClass: ErrorClass | null; code: string | null; message: string | null;
}

export function classifyImportError(e: unknown): { errorClass: ErrorClass; code: string | null; message: string } {
  const message = errorText(e);
  if (e instanceof GraphError) {
    return { errorClass: e.status === 401 ? 'auth' : e.status === 403 ? 'forbidden' : 'transient', code: e.code, message };
  }
  return { errorClass: /invalid_grant|AADSTS/.test(message) ? 'auth' : 'transient', code: null, message };
}

export const OUTCOME_TEXTS = {
  transcriptsDisabled: 'Your Microsoft tenant is blocking transcript API access — an admin must enable Transcript API access in the Teams admin center.',
  speakerAttribution: 'Your Microsoft tenant allows Sonvel to see that transcripts exist but not to read them: speaker-attributed transcript content is switched off. An admin must allow speaker-attributed transcripts in the Teams admin center.',
  auth: 'Your Microsoft sign-in has expired. Disconnect and connect again to resume imports.',
  forbidden: 'Microsoft refused access to your Teams transcripts. This usually needs a tenant admin to grant Sonvel permission to read meeting transcripts.',
  transient: 'Couldn\'t reach Microsoft. Sonvel will try again the next time it checks.',
} as const;

export function outcomeMessage(o: Pick<ImportOutcome, 'errorClass' | 'code'>): string {
  if (o.code === 'GraphAccessToTranscriptsDisabled') return OUTCOME_TEXTS.transcriptsDisabled;
  if (o.code === 'SpeakerAttributionNotAllowed') return OUTCOME_TEXTS.speakerAttribution;
  if (o.errorClass === 'auth') return OUTCOME_TEXTS.auth;
  if (o.errorClass === 'forbidden') return OUTCOME_TEXTS.forbidden;
  return OUTCOME_TEXTS.transient;
}

/** A stored outcome, with missing counters read as 0; null when absent or unreadable. */
export function readOutcome(raw: string | null): ImportOutcome | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as Partial<ImportOutcome>;
    if (!v || typeof v !== 'object' || typeof v.ok !== 'boolean') return null;
    const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
    return {
      ok: v.ok, at: n(v.at), scanned: n(v.scanned), resolved: n(v.resolved), unresolved: n(v.unresolved),
      refused: n(v.refused), imported: n(v.imported), errorClass: v.errorClass ?? null, code: v.code ?? null, message: v.message ?? null,
    };
  } catch {
    return null;
  }
}

export function failedOutcome(e: unknown, at: number): ImportOutcome {
  return { ok: false, at, scanned: 0, resolved: 0, unresolved: 0, refused: 0, imported: 0, ...classifyImportError(e) };
}

interface Project { id: string; name: string; parent_id?: string | null }

export interface ImportDeps {
  ms: Pick<MsConnection, 'json' | 'listAll' | 'fetchText' | 'takePagingCap'>;
  calendarView(from: number, to: number): Promise<CalendarEvent[]>;
  listMeetingIds(): Promise<string[]>;
  listAliases(): Promise<string[]>;
  listProjects(): Promise<Project[]>;
  createProject(name: string): Promise<Project>;
  importMeeting(meeting: Record<string, unknown>): Promise<void>;
  /** The signed-in hosted user's id, or null. */
  userId(): Promise<string | null>;
  /** Which of these ids the hosted backend already holds for the user. */
  hostedHas(userId: string, ids: string[]): Promise<boolean>;
  track(event: string, props?: Record<string, unknown>): void;
  now(): number;
}

const odataQuote = (s: string) => `'${s.replace(/'/g, "''")}'`;

export async function importTeamsTranscripts(d: ImportDeps, days = 30, onImported?: (ids: string[]) => void): Promise<ImportOutcome> {
  const at = d.now();
  const o: ImportOutcome = { ok: true, at, scanned: 0, resolved: 0, unresolved: 0, refused: 0, imported: 0, errorClass: null, code: null, message: null };
  const ids: string[] = [];
  let lastError: unknown = null;
  let downloadError: unknown = null;
  let downloads = 0;
  let fatal: unknown = null;
  try {
    const userId = await d.userId().catch(() => null);
    const events = await d.calendarView(at - days * DAY, at);
    const known = new Set<string>([...await d.listMeetingIds(), ...await d.listAliases()]);
    const byUrl = new Map<string, CalendarEvent>();
    for (const e of events) {
      const url = joinUrl(e);
      if (e.isOnlineMeeting && url && !byUrl.has(url)) byUrl.set(url, e);
    }
    let folderId: string | null = null;
    const folder = async () => {
      if (folderId) return folderId;
      const want = IMPORT_FOLDER.toLowerCase();
      const found = (await d.listProjects()).find((p) => p.name.trim().toLowerCase() === want);
      folderId = (found ?? await d.createProject(IMPORT_FOLDER)).id;
      return folderId;
    };
    for (const [url, event] of byUrl) {
      o.scanned += 1;
      try {
        const found = await d.ms.json<{ value?: { id?: unknown }[] }>(`/me/onlineMeetings?$filter=${encodeURIComponent(`JoinWebUrl eq ${odataQuote(url)}`)}`);
        const meetingId = found.value?.find((m) => typeof m?.id === 'string')?.id as string | undefined;
        if (!meetingId) { o.unresolved += 1; continue; }
        const base = `/me/onlineMeetings/${encodeURIComponent(meetingId)}/transcripts`;
        const transcripts = await d.ms.listAll<{ id?: unknown; createdDateTime?: unknown }>(`${base}?$top=100`, 'transcripts');
        for (const t of transcripts) {
          if (typeof t?.id !== 'string' || !t.id) continue;
          const legacy = await legacyConnectorId('teams', `${meetingId}:${t.id}`);
          const owned = userId ? await ownedConnectorId(userId, legacy) : null;
          const candidates = owned ? [legacy, owned] : [legacy];
          if (candidates.some((c) => known.has(c))) continue;
          if (userId && await d.hostedHas(userId, candidates)) continue;
          downloads += 1;
          let vtt: string;
          try {
            vtt = await d.ms.fetchText(`${base}/${encodeURIComponent(t.id)}/content?$format=text/vtt`, 'text/vtt');
          } catch (e) {
            downloadError = e;
            throw e;
          }
          const segments = parseVtt(vtt);
          if (segments.length === 0) continue;
          const id = owned ?? legacy;
          const created = typeof t.createdDateTime === 'string' ? Date.parse(t.createdDateTime) : NaN;
          const attendees = attendeesOf(event);
          await d.importMeeting({
            id, title: event.subject?.trim() || 'Teams meeting', project_id: await folder(),
            created_at: Number.isFinite(created) ? created : eventStart(event) ?? d.now(), dir_path: null,
            segments, notes: `${NOTES_PREFIX}${url}`, summary: '', enhanced_notes: '', images: [],
            attendees: attendees.length ? attendees : null,
          });
          for (const c of candidates) known.add(c);
          ids.push(id);
          o.imported += 1;
        }
        o.resolved += 1;
      } catch (e) {
        if (e instanceof GraphError && e.status === 401) { fatal = e; break; }
        o.refused += 1;
        lastError = e;
      }
    }
  } catch (e) {
    fatal = e;
  }
  const failure = fatal ?? (lastError !== null && (o.resolved === 0 || (downloads > 0 && o.imported === 0)) ? downloadError ?? lastError : null);
  if (failure !== null) Object.assign(o, { ok: false }, classifyImportError(failure));
  if (ids.length) onImported?.(ids);
  if (o.imported > 0) {
    d.track('meeting_imported', { connector: 'teams', count: countBucket(o.imported) });
    d.track('milestone', { name: 'import' });
  }
  const cap = d.ms.takePagingCap();
  if (cap) {
    const text = `Graph paging cap reached in ${cap.what} (${cap.pages} pages, ${cap.items} items) — list was incomplete.`;
    o.message = o.message ? `${o.message} | ${text}` : text;
  }
  return o;
}
