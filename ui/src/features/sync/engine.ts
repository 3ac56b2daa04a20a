// The hosted mirror: pushes this computer's folders, meetings (with images
// and note entries), tags and automations to the signed-in account's rows and
// pulls back what is missing here. Rows of other accounts are never
// overwritten; writes of one meeting run one after another, and a remote
// delete drops the writes queued before it.
import { errorText } from '../../bridge/invoke';
import type { ActionItem, FullMeeting, MeetingMeta, NoteEntry, Project, StoredAutomation } from '../../bridge/records';
import type { KeyValueStore } from '../../services/kv-store';
import { fingerprintText, isConnectorId, isMeetingId, meetingFingerprint, ownedConnectorId } from './ids';
import type { LocalStore } from './local';
import { classifySyncError, isForeignIdError, isRefusedWrite, type SyncErrorInput } from './outcome';
import type { CloudAnswer, CloudError, Filter, HostedRest } from './rest';

export const BUCKET = 'meeting-images';
export const LEDGER_PREFIX = 'sonvel.sync.pushed.v1:';
const OWNER_CHUNK = 150;
const MEMBER_CHUNK = 200;
const LEDGER_EVERY = 50;

export class CloudWriteError extends Error {
  constructor(message: string, readonly status: number, readonly code: string | null) {
    super(message);
    this.name = 'CloudWriteError';
  }
  static of(e: CloudError): CloudWriteError { return new CloudWriteError(e.message, e.status, e.code); }
}

/** Any thrown value as the classifier's input. */
export function errorInput(e: unknown): SyncErrorInput {
  if (e && typeof e === 'object') {
    const o = e as { message?: unknown; code?: unknown; status?: unknown };
    return {
      message: errorText(e),
      code: typeof o.code === 'string' ? o.code : null,
      status: typeof o.status === 'number' ? o.status : null,
    };
  }
  return { message: typeof e === 'string' ? e : 'Unknown error', code: null, status: null };
}

interface Ledger {
  meetings: Record<string, string>;
  images: Record<string, 1>;
  foreign: Record<string, 1>;
  /** Note entry id → its updated_at when last pushed or pulled. */
  notes: Record<string, number>;
  /** Tag id → fingerprint of the automation when last pushed or pulled. */
  automations: Record<string, string>;
}

export interface PushResult { pushed: number; failed: number; skipped: number; unchanged: number; lastError: SyncErrorInput | null }

export interface SyncDeps {
  rest: HostedRest;
  local: LocalStore;
  store: KeyValueStore;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  log?: (...parts: unknown[]) => void;
  /** The user's display name for claimed note entries; defaults to the profile's. */
  displayName?: (userId: string) => Promise<string>;
}

const iso = (ms: number) => new Date(ms).toISOString();
const parseTime = (v: unknown, dflt: number) => {
  const t = typeof v === 'number' ? v : Date.parse(String(v ?? ''));
  return Number.isFinite(t) ? t : dflt;
};
const basename = (p: string) => p.split('/').pop() ?? p;
const IMAGE_TYPES: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif' };
/** An image's content type from its extension; screenshots are PNG unless named otherwise. */
export const imageContentType = (name: string) => IMAGE_TYPES[/\.([a-z0-9]+)$/i.exec(name)?.[1].toLowerCase() ?? ''] ?? 'image/png';

const DROPPED = Symbol('dropped');
export const TASK_NOT_CHANGED = 'Sonvel cloud didn\'t change this task: it was removed, or you may not change it.';

export class HostedSync {
  private queues = new Map<string, Promise<unknown>>();
  private generations = new Map<string, number>();
  private flight: { uid: string; full: boolean; promise: Promise<PushResult> } | null = null;
  private ledgers = new Map<string, Ledger>();

  constructor(private d: SyncDeps) {}

  private log(...parts: unknown[]) { (this.d.log ?? console.warn)(...parts); }

  // ---- ledger ---------------------------------------------------------------

  ledger(uid: string): Ledger {
    let l = this.ledgers.get(uid);
    if (!l) {
      let raw: Partial<Ledger> = {};
      try { raw = JSON.parse(this.d.store.getItem(LEDGER_PREFIX + uid) ?? '{}') ?? {}; } catch { raw = {}; }
      l = { meetings: raw.meetings ?? {}, images: raw.images ?? {}, foreign: raw.foreign ?? {}, notes: raw.notes ?? {}, automations: raw.automations ?? {} };
      this.ledgers.set(uid, l);
    }
    return l;
  }
  private saveLedger(uid: string) { this.d.store.setItem(LEDGER_PREFIX + uid, JSON.stringify(this.ledger(uid))); }

  // ---- per-meeting queue ----------------------------------------------------

  private generation(id: string) { return this.generations.get(id) ?? 0; }

  /** Runs `fn` after the meeting's earlier writes, unless a delete came in between. */
  private enqueue<T>(id: string, fn: (gen: number) => Promise<T>): Promise<T | typeof DROPPED> {
    const gen = this.generation(id);
    const prev = this.queues.get(id) ?? Promise.resolve();
    const next = prev.catch(() => {}).then((): Promise<T | typeof DROPPED> | typeof DROPPED => (this.generation(id) === gen ? fn(gen) : DROPPED));
    this.queues.set(id, next);
    void next.finally(() => { if (this.queues.get(id) === next) this.queues.delete(id); }).catch(() => {});
    return next;
  }

  /** Writes that fail as offline are tried again after 750 ms and 2.5 s. */
  private async write<T>(op: () => Promise<CloudAnswer<T>>): Promise<T> {
    let a = await op();
    for (const wait of [750, 2500]) {
      if (!a.error || classifySyncError(a.error) !== 'offline') break;
      await this.d.sleep(wait);
      a = await op();
    }
    if (a.error) throw CloudWriteError.of(a.error);
    return a.data as T;
  }

  // ---- owners -----------------------------------------------------------------

  /** Owner of each id that has a hosted row; null when the owners can't be read. */
  private async owners(table: 'projects' | 'meetings', ids: string[]): Promise<Map<string, string> | null> {
    const out = new Map<string, string>();
    for (let i = 0; i < ids.length; i += OWNER_CHUNK) {
      const a = await this.d.rest.select<{ id: string; owner_id: string }>(table, { columns: 'id,owner_id', filters: [['id', 'in', ids.slice(i, i + OWNER_CHUNK)]] });
      if (a.error) return null;
      for (const r of a.data) out.set(r.id, r.owner_id);
    }
    return out;
  }

  // ---- folders ----------------------------------------------------------------

  private folderRow(uid: string, p: Project) {
    const row: Record<string, unknown> = { id: p.id, owner_id: uid, name: p.name, created_at: iso(p.created_at) };
    if (p.parent_id !== undefined) row.parent_id = p.parent_id;
    return row;
  }

  async pushFolder(uid: string, p: Project): Promise<void> {
    await this.write(() => this.d.rest.upsert('projects', [this.folderRow(uid, p)], 'id'));
  }

  async deleteFolder(_uid: string, id: string): Promise<void> {
    await this.d.rest.remove('projects', [['id', 'eq', id]]).catch(() => {});
  }

  /** Drops the meeting's queued writes; the remote delete waits for the one in flight so the row can't come back. */
  async deleteMeeting(_uid: string, id: string): Promise<void> {
    this.generations.set(id, this.generation(id) + 1);
    const prev = this.queues.get(id) ?? Promise.resolve();
    const next = prev.catch(() => {}).then(() => this.d.rest.remove('meetings', [['id', 'eq', id]])).catch(() => {});
    this.queues.set(id, next);
    await next;
  }

  // ---- one meeting ------------------------------------------------------------

  meetingRow(uid: string, m: FullMeeting): Record<string, unknown> {
    const row: Record<string, unknown> = {
      id: m.id, owner_id: uid, project_id: m.project_id, title: m.title, created_at: iso(m.created_at),
      transcript: m.segments ?? [], notes: m.notes ?? '', summary: m.summary ?? '', attendees: m.attendees ?? null,
    };
    if (m.enhanced_notes) row.enhanced_notes = m.enhanced_notes;
    return row;
  }

  private imagesUploaded(uid: string, m: FullMeeting): boolean {
    if (!m.dir_path) return true;
    const l = this.ledger(uid);
    return (m.images ?? []).every((i) => l.images[`${m.id}/${basename(i.rel_path)}`]);
  }

  /**
   * Pushes one meeting, its images and note entries. The hosted owner is read
   * first (unless the caller just read it): another account's row is never written.
   */
  async pushMeeting(uid: string, m: FullMeeting, o: { ownerChecked?: boolean; attempt?: number } = {}): Promise<'pushed' | 'dropped'> {
    const attempt = o.attempt ?? 1;
    const l = this.ledger(uid);
    const row = this.meetingRow(uid, m);
    const fp = meetingFingerprint(row, m.images ?? []);
    let gen = -1;
    try {
      const r = await this.enqueue(m.id, async (g) => {
        gen = g;
        if (!o.ownerChecked) {
          const a = await this.d.rest.select<{ owner_id: string }>('meetings', { columns: 'owner_id', filters: [['id', 'eq', m.id]] });
          const owner = a.error ? null : a.data[0]?.owner_id ?? null;
          if (owner && owner !== uid) {
            throw new CloudWriteError(`new row violates row-level security policy (USING expression) for table "meetings"`, 403, '42501');
          }
        }
        await this.write(() => this.d.rest.upsert('meetings', [{ ...row, updated_at: iso(this.d.now()) }], 'id'));
        l.meetings[m.id] = fp;
        delete l.foreign[m.id];
        this.saveLedger(uid);
      });
      if (r === DROPPED) return 'dropped';
    } catch (e) {
      const err = errorInput(e);
      if (!isForeignIdError(err)) throw e;
      l.foreign[m.id] = 1;
      this.saveLedger(uid);
      if (attempt !== 1 || !isConnectorId(m.id)) throw e;
      const rekeyed = await this.rekey(uid, m);
      if (!rekeyed) throw e;
      return this.pushMeeting(uid, rekeyed, { attempt: 2 });
    }
    if (this.generation(m.id) !== gen) return 'dropped';
    await this.pushImages(uid, m, gen).catch((e) => this.log('sync: images', e));
    await this.pushNoteEntries(uid, m.id).catch(() => this.log('note entries: push skipped'));
    return 'pushed';
  }

  private async rekey(uid: string, m: FullMeeting): Promise<FullMeeting | null> {
    const newId = await ownedConnectorId(uid, m.id);
    if (newId === m.id) return null;
    try {
      const moved = await this.d.local.rekeyMeeting(m.id, newId);
      this.log(`sync: re-keyed ${m.id} → ${newId} (id owned by another account)`);
      return moved;
    } catch (e) {
      this.log('sync: re-key refused', m.id, e);
      return null;
    }
  }

  private async pushImages(uid: string, m: FullMeeting, gen: number): Promise<void> {
    if (!m.dir_path || !isMeetingId(m.id)) return;
    const l = this.ledger(uid);
    const key = (i: { rel_path: string }) => `${m.id}/${basename(i.rel_path)}`;
    const todo = (m.images ?? []).filter((i) => !l.images[key(i)]);
    if (todo.length > 0) {
      const listed = await this.d.rest.listObjects(BUCKET, m.id, 1000);
      if (!listed.error) for (const o of listed.data ?? []) l.images[`${m.id}/${o.name}`] = 1;
      for (const img of todo) {
        if (this.generation(m.id) !== gen) return;
        if (l.images[key(img)]) continue;
        const bytes = await this.d.local.readImage(m.dir_path, img.rel_path);
        const name = basename(img.rel_path);
        const a = await this.d.rest.upload(BUCKET, `${m.id}/${name}`, bytes, imageContentType(name));
        if (a.error && !/exists|duplicate/i.test(a.error.message)) {
          if (isRefusedWrite(a.error)) throw new CloudWriteError(a.error.message, 403, a.error.code);
          throw CloudWriteError.of(a.error);
        }
        l.images[key(img)] = 1;
        this.saveLedger(uid);
      }
    }
    await this.d.rest.update('meetings', { images: m.images ?? [] }, [['id', 'eq', m.id]]);
  }

  private async displayNameOf(uid: string): Promise<string> {
    return this.d.displayName ? this.d.displayName(uid) : this.displayName(uid);
  }

  private async pushNoteEntries(uid: string, meetingId: string): Promise<void> {
    let entries = await this.d.local.listNoteEntries(meetingId);
    if (entries.some((e) => !e.author_id)) {
      await this.d.local.claimNoteEntries(meetingId, uid, await this.displayNameOf(uid));
      entries = await this.d.local.listNoteEntries(meetingId);
    }
    const own = entries.filter((e) => e.author_id === uid);
    if (own.length === 0) return;
    await this.write(() => this.d.rest.upsert('meeting_note_entries', own.map((e) => ({
      ...e, created_at: iso(e.created_at), updated_at: iso(e.updated_at),
    })), 'id'));
    const l = this.ledger(uid);
    for (const e of own) l.notes[e.id] = e.updated_at;
    this.saveLedger(uid);
  }

  // ---- full push --------------------------------------------------------------

  /** One at a time per user: a second request joins, a `full` one after a normal one runs next. */
  syncUp(uid: string, o: { full?: boolean } = {}): Promise<PushResult> {
    const full = o.full === true;
    const f = this.flight;
    if (f && f.uid === uid && (!full || f.full)) return f.promise;
    const before = f?.promise.catch(() => null) ?? Promise.resolve(null);
    const promise = before.then(() => this.runSyncUp(uid, full));
    const mine = { uid, full, promise };
    this.flight = mine;
    void promise.finally(() => { if (this.flight === mine) this.flight = null; }).catch(() => {});
    return promise;
  }

  private async runSyncUp(uid: string, full: boolean): Promise<PushResult> {
    const res: PushResult = { pushed: 0, failed: 0, skipped: 0, unchanged: 0, lastError: null };
    const note = (e: unknown) => {
      const err = errorInput(e);
      if (!res.lastError || classifySyncError(res.lastError) === 'offline') res.lastError = err;
    };
    const l = this.ledger(uid);

    const folders = await this.d.local.listProjects();
    const folderOwners = await this.owners('projects', folders.map((p) => p.id));
    for (const p of folders) {
      const owner = folderOwners?.get(p.id);
      if (owner && owner !== uid) { res.skipped++; continue; }
      try {
        await this.pushFolder(uid, p);
      } catch (e) {
        const err = errorInput(e);
        if (isForeignIdError(err) || (isRefusedWrite(err) && owner !== uid)) { res.skipped++; continue; }
        res.failed++;
        note(e);
        this.log('syncUp: project push failed', p.id, err.message);
      }
    }

    const metas = await this.d.local.listMeetings();
    const owners = await this.owners('meetings', metas.map((m) => m.id));
    let changes = 0;
    for (const meta of metas) {
      const owner = owners?.get(meta.id);
      if (owner && owner !== uid) { res.skipped++; continue; }
      try {
        let m = await this.d.local.getMeeting(meta.id);
        if (!full && l.foreign[m.id] && owner !== uid) {
          if (!isConnectorId(m.id)) { res.skipped++; continue; }
          const moved = await this.rekey(uid, m);
          if (!moved) { res.skipped++; continue; }
          m = moved;
        }
        const ours = owner === uid || owners === null;
        if (!full && ours && l.meetings[m.id] === meetingFingerprint(this.meetingRow(uid, m), m.images ?? []) && this.imagesUploaded(uid, m)) {
          res.unchanged++;
          continue;
        }
        await this.pushMeeting(uid, m, { ownerChecked: owners !== null });
        res.pushed++;
      } catch (e) {
        const err = errorInput(e);
        if (isForeignIdError(err) || isRefusedWrite(err)) res.skipped++;
        else { res.failed++; note(e); }
      }
      if (++changes % LEDGER_EVERY === 0) this.saveLedger(uid);
    }
    this.saveLedger(uid);
    if (res.failed > 0) this.log(`syncUp: ${res.failed} push(es) failed`);
    return res;
  }

  // ---- pull -------------------------------------------------------------------

  private async mustSelect<T>(table: string, o: Parameters<HostedRest['select']>[1]): Promise<T[]> {
    const a = await this.d.rest.select<T>(table, o);
    if (a.error) throw CloudWriteError.of(a.error);
    return a.data;
  }

  /** Maps the user's hosted folders onto local ones (parents first); hosted id → local id. */
  private async mapFolders(uid: string): Promise<Map<string, string>> {
    const hosted = await this.mustSelect<{ id: string; name: string; parent_id: string | null; created_at: string }>('projects', {
      columns: 'id,name,parent_id,created_at', filters: [['owner_id', 'eq', uid]],
    });
    const local = await this.d.local.listProjects();
    const map = new Map<string, string>();
    const byId = new Map(hosted.map((h) => [h.id, h]));
    const visit = async (h: (typeof hosted)[number], seen: Set<string>): Promise<string> => {
      const done = map.get(h.id);
      if (done) return done;
      const parent = h.parent_id && byId.has(h.parent_id) && !seen.has(h.parent_id)
        ? await visit(byId.get(h.parent_id)!, new Set([...seen, h.id])) : null;
      let id = local.find((p) => p.id === h.id)?.id;
      const name = h.name.trim().toLowerCase();
      id ??= local.find((p) => p.name.trim().toLowerCase() === name && (p.parent_id ?? null) === parent)?.id;
      if (!id) {
        const made = await this.d.local.createProject(h.name, parent);
        local.push(made);
        id = made.id;
      }
      map.set(h.id, id);
      return id;
    };
    for (const h of hosted) await visit(h, new Set());
    return map;
  }

  private meetingFromRow(r: Record<string, unknown>, projectId: string | null): FullMeeting {
    const str = (v: unknown) => (typeof v === 'string' ? v : '');
    return {
      id: String(r.id), title: str(r.title), project_id: projectId, created_at: parseTime(r.created_at, this.d.now()), dir_path: null,
      segments: Array.isArray(r.transcript) ? r.transcript : [], notes: str(r.notes), summary: str(r.summary),
      enhanced_notes: str(r.enhanced_notes), images: Array.isArray(r.images) ? r.images : [],
      attendees: Array.isArray(r.attendees) ? r.attendees : null,
    };
  }

  /** Fetches one hosted meeting whole and stores it; nothing is stored when its row can't be read. */
  private async importOne(uid: string, id: string, folders: Map<string, string> | null): Promise<boolean> {
    const rows = await this.mustSelect<Record<string, unknown>>('meetings', { filters: [['id', 'eq', id]] });
    const r = rows[0];
    if (!r || typeof r.id !== 'string' || !isMeetingId(id) || r.id !== id) return false;
    const hostedFolder = typeof r.project_id === 'string' ? r.project_id : null;
    const folder = hostedFolder ? folders?.get(hostedFolder) ?? null : null;
    const m = this.meetingFromRow(r, folder);
    await this.d.local.importMeeting(m);
    const l = this.ledger(uid);
    for (const img of m.images) {
      const name = basename(img.rel_path);
      const a = await this.d.rest.download(BUCKET, `${id}/${name}`);
      if (a.error) continue;
      await this.d.local.saveMeetingImage(id, img.rel_path, [...a.data]).catch(() => {});
      l.images[`${id}/${name}`] = 1;
    }
    if (r.owner_id === uid) l.meetings[id] = meetingFingerprint(this.meetingRow(uid, m), m.images);
    this.saveLedger(uid);
    await this.pullNoteEntries(uid, id).catch(() => this.log('note entries: pull skipped'));
    return true;
  }

  /** Hosted note entries; one that would overwrite an unpushed local edit keeps both texts. */
  private async pullNoteEntries(uid: string, meetingId: string): Promise<void> {
    const remote = await this.mustSelect<Record<string, unknown>>('meeting_note_entries', { filters: [['meeting_id', 'eq', meetingId]] });
    if (remote.length === 0) return;
    const local = new Map((await this.d.local.listNoteEntries(meetingId)).map((e) => [e.id, e]));
    const l = this.ledger(uid);
    const out: NoteEntry[] = [];
    for (const r of remote) {
      const entry: NoteEntry = {
        id: String(r.id), meeting_id: meetingId, author_id: typeof r.author_id === 'string' ? r.author_id : null,
        author_name: typeof r.author_name === 'string' ? r.author_name : '', text: typeof r.text === 'string' ? r.text : '',
        created_at: parseTime(r.created_at, this.d.now()), updated_at: parseTime(r.updated_at, this.d.now()),
      };
      const mine = local.get(entry.id);
      if (mine && mine.text !== entry.text) {
        const synced = l.notes[entry.id];
        if (synced === undefined || mine.updated_at > synced) {
          // Both changed: keep the local text and the hosted one; it goes up with the next push.
          out.push({ ...mine, text: `${mine.text}\n\n${entry.text}`, updated_at: Math.max(mine.updated_at, entry.updated_at) + 1 });
          continue;
        }
      }
      if (mine && mine.text === entry.text && mine.updated_at >= entry.updated_at) continue;
      out.push(entry);
      l.notes[entry.id] = entry.updated_at;
    }
    if (out.length > 0) await this.d.local.upsertNoteEntries(out);
    this.saveLedger(uid);
  }

  /** Pulls what the account has and this computer lacks; the callback gets the new meeting ids. */
  async syncDown(uid: string, onPulled?: (ids: string[]) => void): Promise<number> {
    const folders = await this.mapFolders(uid);
    const hostedIds = await this.mustSelect<{ id: string }>('meetings', { columns: 'id', filters: [['owner_id', 'eq', uid]] });
    const have = new Set((await this.d.local.listMeetings()).map((m) => m.id));
    const pulled: string[] = [];
    for (const { id } of hostedIds) {
      if (have.has(id)) continue;
      try {
        if (await this.importOne(uid, id, folders)) pulled.push(id);
      } catch (e) {
        this.log('syncDown: meeting skipped', id, errorInput(e).message);
      }
    }
    await this.pullTags(uid).catch((e) => this.log('syncDown: tags', e));
    await this.pullAutomations(uid).catch((e) => this.log('syncDown: automations', e));
    await this.pullRuns(uid).catch((e) => this.log('syncDown: runs', e));
    onPulled?.(pulled);
    return pulled.length;
  }

  /** Opens a shared meeting here: fetched when missing, its note entries refreshed. */
  async pullMeeting(uid: string, id: string): Promise<boolean> {
    const have = (await this.d.local.listMeetings()).some((m) => m.id === id);
    if (have) {
      await this.pullNoteEntries(uid, id).catch(() => this.log('note entries: pull skipped'));
      return true;
    }
    return this.importOne(uid, id, null);
  }

  private async pullTags(uid: string): Promise<void> {
    const tags = await this.mustSelect<{ id: string; name: string; color: string | null }>('tags', { filters: [['owner_id', 'eq', uid]] });
    const local = new Set((await this.d.local.listTags()).map((t) => t.id));
    for (const t of tags) if (!local.has(t.id)) await this.d.local.saveTag({ id: t.id, name: t.name, color: t.color ?? null });
    const links = await this.mustSelect<{ meeting_id: string; tag_id: string; added_by: string | null }>('meeting_tags', { filters: [['owner_id', 'eq', uid]] });
    const byMeeting = new Map<string, typeof links>();
    for (const k of links) byMeeting.set(k.meeting_id, [...(byMeeting.get(k.meeting_id) ?? []), k]);
    const meetings = new Set((await this.d.local.listMeetings()).map((m) => m.id));
    for (const [meetingId, ks] of byMeeting) {
      if (!meetings.has(meetingId)) continue;
      const have = new Set(await this.d.local.getMeetingTags(meetingId));
      for (const k of ks) {
        if (have.has(k.tag_id)) continue;
        await this.d.local.addMeetingTag(meetingId, k.tag_id, k.added_by === 'ai' || k.added_by === 'rule' ? k.added_by : 'manual');
      }
    }
  }

  private automationFingerprint(a: StoredAutomation): string {
    return fingerprintText(JSON.stringify([a.tag_id, a.enabled, a.match_json, a.ai_classify_json, a.actions_json]));
  }

  private automationRow(uid: string, a: StoredAutomation) {
    const json = (t: string) => { try { return JSON.parse(t); } catch { return {}; } };
    return {
      tag_id: a.tag_id, owner_id: uid, enabled: a.enabled, match: json(a.match_json), ai_classify: json(a.ai_classify_json),
      actions: json(a.actions_json), updated_at: iso(this.d.now()),
    };
  }

  async pushAutomation(uid: string, a: StoredAutomation): Promise<void> {
    await this.write(() => this.d.rest.upsert('automations', [this.automationRow(uid, a)], 'tag_id'));
    this.ledger(uid).automations[a.tag_id] = this.automationFingerprint(a);
    this.saveLedger(uid);
  }

  /** A hosted automation replaces the local one only while that is unchanged since its last mirror. */
  private async pullAutomations(uid: string): Promise<void> {
    const rows = await this.mustSelect<Record<string, unknown>>('automations', { filters: [['owner_id', 'eq', uid]] });
    const local = new Map((await this.d.local.listAutomations()).map((a) => [a.tag_id, a]));
    const l = this.ledger(uid);
    for (const r of rows) {
      const hosted: StoredAutomation = {
        tag_id: String(r.tag_id), enabled: r.enabled !== false, match_json: JSON.stringify(r.match ?? {}),
        ai_classify_json: JSON.stringify(r.ai_classify ?? {}), actions_json: JSON.stringify(r.actions ?? {}),
      };
      const mine = local.get(hosted.tag_id);
      const hostedFp = this.automationFingerprint(hosted);
      if (mine) {
        const mineFp = this.automationFingerprint(mine);
        if (mineFp === hostedFp) { l.automations[hosted.tag_id] = hostedFp; continue; }
        if (l.automations[hosted.tag_id] !== mineFp) {
          await this.pushAutomation(uid, mine).catch((e) => this.log('syncDown: automation push', e));
          continue;
        }
      }
      await this.d.local.upsertAutomation(hosted);
      l.automations[hosted.tag_id] = hostedFp;
    }
    this.saveLedger(uid);
  }

  private async pullRuns(uid: string): Promise<void> {
    const runs = await this.mustSelect<Record<string, unknown>>('automation_runs', {
      filters: [['owner_id', 'eq', uid]], order: 'ran_at.desc', limit: 500,
    });
    const meetings = new Set((await this.d.local.listMeetings()).map((m) => m.id));
    for (const r of runs) {
      const meetingId = String(r.meeting_id);
      const tagId = String(r.tag_id);
      const detail = r.detail ?? null;
      await this.d.local.recordAutomationRun({
        meeting_id: meetingId, tag_id: tagId, action: String(r.action), status: String(r.status),
        detail_json: detail === null ? null : JSON.stringify(detail), ran_by: String(r.ran_by ?? ''), ran_at: parseTime(r.ran_at, this.d.now()),
      }).catch(() => {});
      if (r.action === 'tag' && r.status === 'done' && meetings.has(meetingId)) {
        const have = await this.d.local.getMeetingTags(meetingId);
        if (!have.includes(tagId)) {
          const byAi = /"ai"|\bai\b/i.test(JSON.stringify(detail ?? ''));
          await this.d.local.addMeetingTag(meetingId, tagId, byAi ? 'ai' : 'rule').catch(() => {});
        }
      }
    }
  }

  // ---- tag and run mirror ----------------------------------------------------

  async pushTag(uid: string, t: { id: string; name: string; color?: string | null }): Promise<void> {
    await this.write(() => this.d.rest.upsert('tags', [{ id: t.id, owner_id: uid, name: t.name, color: t.color ?? null }], 'id'));
  }
  async deleteTag(_uid: string, id: string): Promise<void> { await this.d.rest.remove('tags', [['id', 'eq', id]]); }
  async addMeetingTag(uid: string, meetingId: string, tagId: string, addedBy: string): Promise<void> {
    await this.write(() => this.d.rest.upsert('meeting_tags', [{ meeting_id: meetingId, tag_id: tagId, owner_id: uid, added_by: addedBy }], 'meeting_id,tag_id', true));
  }
  async replaceMeetingTags(uid: string, meetingId: string, tagIds: string[]): Promise<void> {
    await this.d.rest.remove('meeting_tags', [['meeting_id', 'eq', meetingId]]);
    if (tagIds.length > 0) {
      await this.write(() => this.d.rest.upsert('meeting_tags', tagIds.map((tag_id) => ({ meeting_id: meetingId, tag_id, owner_id: uid, added_by: 'manual' })), 'meeting_id,tag_id', true));
    }
  }
  async deleteAutomation(_uid: string, tagId: string): Promise<void> { await this.d.rest.remove('automations', [['tag_id', 'eq', tagId]]); }

  /** True when a new run row went in; false when another device recorded it first. */
  async insertRun(uid: string, run: { meeting_id: string; tag_id: string; action: string; status: string; detail: unknown }): Promise<boolean> {
    const rows = await this.write(() => this.d.rest.upsert('automation_runs', [{
      ...run, owner_id: uid, ran_by: uid, ran_at: iso(this.d.now()),
    }], 'meeting_id,tag_id,action', true));
    return Array.isArray(rows) && rows.length > 0;
  }
  async hasRun(_uid: string, meetingId: string, tagId: string, action: string): Promise<boolean> {
    const rows = await this.mustSelect('automation_runs', { columns: 'meeting_id', filters: [['meeting_id', 'eq', meetingId], ['tag_id', 'eq', tagId], ['action', 'eq', action]], limit: 1 });
    return rows.length > 0;
  }

  async updateRunStatus(_uid: string, meetingId: string, tagId: string, action: string, status: string): Promise<void> {
    await this.write(() => this.d.rest.update('automation_runs', { status }, [['meeting_id', 'eq', meetingId], ['tag_id', 'eq', tagId], ['action', 'eq', action]]));
  }
  /** The user's runs, newest first, at most 500. */
  listRuns(uid: string, o: { meetingId?: string; status?: string } = {}): Promise<Record<string, unknown>[]> {
    const filters: Filter[] = [['owner_id', 'eq', uid]];
    if (o.meetingId) filters.push(['meeting_id', 'eq', o.meetingId]);
    if (o.status) filters.push(['status', 'eq', o.status]);
    return this.mustSelect('automation_runs', { filters, order: 'ran_at.desc', limit: 500 });
  }

  // ---- action items and task stages -----------------------------------------

  async pushActionItem(uid: string, item: ActionItem): Promise<void> {
    try {
      await this.write(() => this.d.rest.upsert('action_items', [{
        id: item.id, meeting_id: item.meeting_id, owner_id: uid, project_id: item.project_id, title: item.title,
        assignee_name: item.assignee_name, assignee_uid: item.assignee_uid, status: item.status, due: item.due,
        meeting_title: item.meeting_title, created_at: iso(item.created_at), updated_at: iso(item.updated_at),
      }], 'id'));
    } catch (e) {
      this.log('pushActionItem: cloud upsert rejected (non-fatal)', errorInput(e).message);
    }
  }
  async deleteActionItem(_uid: string, id: string): Promise<void> { await this.d.rest.remove('action_items', [['id', 'eq', id]]); }
  /** Items assigned to the user in others' meetings. */
  async assignedToMe(uid: string): Promise<ActionItem[]> {
    const rows = await this.mustSelect<Record<string, unknown>>('action_items', { filters: [['assignee_uid', 'eq', uid], ['owner_id', 'neq', uid]] });
    return rows.map((r) => ({
      ...(r as unknown as ActionItem), created_at: parseTime(r.created_at, 0), updated_at: parseTime(r.updated_at, 0),
    }));
  }
  /** Fails when no row changed: the owner removed the task, or the user may not change it. */
  async setActionItemStatus(_uid: string, id: string, status: string): Promise<void> {
    const rows = await this.write(() => this.d.rest.update('action_items', { status, updated_at: iso(this.d.now()) }, [['id', 'eq', id]]));
    if (Array.isArray(rows) && rows.length === 0) throw new CloudWriteError(TASK_NOT_CHANGED, 403, null);
  }
  /** The stored stages as they are; the board normalises them. */
  async taskStages(uid: string): Promise<unknown> {
    return (await this.mustSelect<{ stages: unknown }>('task_stages', { columns: 'stages', filters: [['owner_id', 'eq', uid]] }))[0]?.stages ?? null;
  }
  async pushTaskStages(uid: string, stages: unknown): Promise<void> {
    try {
      await this.write(() => this.d.rest.upsert('task_stages', [{ owner_id: uid, stages }], 'owner_id'));
    } catch (e) {
      this.log('pushTaskStages: cloud upsert rejected (non-fatal)', errorInput(e).message);
    }
  }

  /** Moves the hosted row's folder only while it still holds the expected one and this computer agrees. */
  async moveMeetingFolder(uid: string | null, meetingId: string, folderId: string | null, expected?: string | null): Promise<void> {
    if (!uid) return;
    await this.enqueue(meetingId, async () => {
      const m = await this.d.local.getMeeting(meetingId);
      if ((m.project_id ?? null) !== folderId) return;
      const filters: Filter[] = [['id', 'eq', meetingId]];
      if (expected !== undefined) filters.push(expected === null ? ['project_id', 'is', null] : ['project_id', 'eq', expected]);
      await this.d.rest.update('meetings', { project_id: folderId }, filters);
    }).catch(() => {});
  }

  // ---- sharing ----------------------------------------------------------------

  async displayName(uid: string): Promise<string> {
    const a = await this.d.rest.select<{ display_name: string | null; email: string | null }>('profiles', { columns: 'display_name,email', filters: [['id', 'eq', uid]] });
    const p = a.error ? null : a.data[0];
    return p?.display_name || p?.email || 'A teammate';
  }

  async sharedWithMe(uid: string): Promise<{ meetings: (MeetingMeta & { project_name: string | null })[]; folders: Record<string, string> }> {
    const rows = await this.mustSelect<Record<string, unknown>>('meetings', {
      columns: 'id,title,project_id,created_at,summary', filters: [['owner_id', 'neq', uid]], order: 'created_at.desc',
    });
    const projects = await this.mustSelect<{ id: string; name: string }>('projects', { columns: 'id,name', filters: [['owner_id', 'neq', uid]] });
    const folders = Object.fromEntries(projects.map((p) => [p.id, p.name]));
    return {
      folders,
      meetings: rows.map((r) => {
        const summary = typeof r.summary === 'string' ? r.summary : '';
        const project = typeof r.project_id === 'string' ? r.project_id : null;
        return {
          id: String(r.id), title: typeof r.title === 'string' ? r.title : '', project_id: project,
          created_at: parseTime(r.created_at, 0), has_summary: summary.trim() !== '', snippet: summary.slice(0, 160),
          is_favorite: false, project_name: project ? folders[project] ?? null : null,
        };
      }),
    };
  }

  async sharedFolderIds(uid: string): Promise<Set<string>> {
    const out = new Set<string>();
    const ids = (await this.d.local.listProjects()).map((p) => p.id);
    for (let i = 0; i < ids.length; i += MEMBER_CHUNK) {
      const rows = await this.mustSelect<{ project_id: string }>('memberships', { columns: 'project_id', filters: [['project_id', 'in', ids.slice(i, i + MEMBER_CHUNK)]] });
      for (const r of rows) out.add(r.project_id);
    }
    for (const p of await this.mustSelect<{ id: string }>('projects', { columns: 'id', filters: [['owner_id', 'neq', uid]] })) out.add(p.id);
    return out;
  }

  async members(projectId: string): Promise<{ user_id: string; role: string; email: string | null; display_name: string | null }[]> {
    const rows = await this.mustSelect<{ user_id: string; role: string }>('memberships', { columns: 'user_id,role', filters: [['project_id', 'eq', projectId]] });
    if (rows.length === 0) return [];
    const profiles = await this.mustSelect<{ id: string; email: string | null; display_name: string | null }>('profiles', {
      columns: 'id,email,display_name', filters: [['id', 'in', rows.map((r) => r.user_id)]],
    });
    const byId = new Map(profiles.map((p) => [p.id, p]));
    return rows.map((r) => ({ user_id: r.user_id, role: r.role, email: byId.get(r.user_id)?.email ?? null, display_name: byId.get(r.user_id)?.display_name ?? null }));
  }

  private async callProcedure(name: string, args: Record<string, unknown>): Promise<unknown> {
    const a = await this.d.rest.rpc(name, args);
    if (a.error) throw CloudWriteError.of(a.error);
    return a.data;
  }
  updateMember(projectId: string, userId: string, role: string) { return this.callProcedure('update_member', { p_project: projectId, p_user: userId, p_role: role }); }
  removeMember(projectId: string, userId: string) { return this.callProcedure('remove_member', { p_project: projectId, p_user: userId }); }

  /** Mirrors the folder and its meetings, invites the address and tells an existing user. */
  async shareFolder(uid: string, folder: Project, email: string, role: string): Promise<void> {
    await this.pushFolder(uid, folder);
    const metas = await this.d.local.listMeetings(folder.id);
    let failed = 0;
    for (const meta of metas) {
      try {
        await this.pushMeeting(uid, await this.d.local.getMeeting(meta.id));
      } catch {
        failed++;
      }
    }
    if (failed > 0) this.log(`shareProject: ${failed} of ${metas.length} meeting push(es) failed`);
    await this.callProcedure('invite_member', { p_project: folder.id, p_email: email, p_role: role });
    const invitee = await this.d.rest.select<{ id: string }>('profiles', { columns: 'id', filters: [['email', 'eq', email]] });
    const to = invitee.error ? null : invitee.data[0]?.id ?? null;
    if (to && to !== uid) {
      const name = await this.displayNameOf(uid);
      await this.notify(uid, name, {
        recipient_id: to, project_id: folder.id, kind: 'member_added',
        title: `${name} added you to “${folder.name}”`, body: `You can now see its meetings as ${role}.`,
      }).catch(() => {});
    }
  }

  /** The user's standing on a meeting: owner, their role in its folder, or none. */
  async roleOn(uid: string, meetingId: string): Promise<string | null> {
    const a = await this.d.rest.select<{ owner_id: string; project_id: string | null }>('meetings', { columns: 'owner_id,project_id', filters: [['id', 'eq', meetingId]] });
    const row = a.error ? null : a.data[0];
    if (!row) return null;
    if (row.owner_id === uid) return 'owner';
    if (!row.project_id) return null;
    const m = await this.d.rest.select<{ role: string }>('memberships', { columns: 'role', filters: [['project_id', 'eq', row.project_id], ['user_id', 'eq', uid]] });
    return (m.error ? null : m.data[0]?.role) ?? 'viewer';
  }

  // ---- notifications ------------------------------------------------------------

  async notify(uid: string, actorName: string, n: { recipient_id?: string | null; project_id?: string | null; kind: string; title: string; body?: string; meeting_id?: string | null }): Promise<void> {
    await this.write(() => this.d.rest.insert('notifications', [{
      actor_id: uid, actor_name: actorName, recipient_id: n.recipient_id ?? null, project_id: n.project_id ?? null, kind: n.kind,
      title: n.title, body: n.body ?? '', meeting_id: n.meeting_id ?? null, created_at: iso(this.d.now()),
    }]));
  }

  async notifications(): Promise<ActivityRow[]> {
    return this.mustSelect<ActivityRow>('notifications', { order: 'created_at.desc', limit: 100 });
  }
}

export interface ActivityRow {
  actor_id: string; actor_name: string | null; recipient_id: string | null; project_id: string | null;
  kind: string; title: string; body: string | null; meeting_id: string | null; created_at: string;
}

