// The library in the account: folders, meetings with their images and note
// entries, pushed when changed and pulled when missing here. Rows of other
// accounts are never overwritten; writes of one meeting run one after
// another, and a remote delete drops the writes queued before it.
import type { FullMeeting, NoteEntry, Project } from '../../bridge/records';
import { isConnectorId, isMeetingId, meetingFingerprint, ownedConnectorId } from './ids';
import { classifySyncError, isForeignIdError, isRefusedWrite, type SyncErrorInput } from './outcome';
import {
  BUCKET, CloudWriteError, DROPPED, LEDGER_EVERY, basename, errorInput, iso, parseTime, type SyncCore,
} from './sync-core';
import type { Filter } from './rest';
import type { TagsClient } from './tags-client';

export interface PushResult { pushed: number; failed: number; skipped: number; unchanged: number; lastError: SyncErrorInput | null }

const IMAGE_TYPES: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif' };
/** An image's content type from its extension; screenshots are PNG unless named otherwise. */
export const imageContentType = (name: string) => IMAGE_TYPES[/\.([a-z0-9]+)$/i.exec(name)?.[1].toLowerCase() ?? ''] ?? 'image/png';

export class LibraryClient {
  private flight: { uid: string; full: boolean; promise: Promise<PushResult> } | null = null;

  constructor(private core: SyncCore, private tags: TagsClient) {}

  private folderRow(uid: string, p: Project) {
    const row: Record<string, unknown> = { id: p.id, owner_id: uid, name: p.name, created_at: iso(p.created_at) };
    if (p.parent_id !== undefined) row.parent_id = p.parent_id;
    return row;
  }

  async pushFolder(uid: string, p: Project): Promise<void> {
    await this.core.write(() => this.core.d.rest.upsert('projects', [this.folderRow(uid, p)], 'id'));
  }

  async deleteFolder(_uid: string, id: string): Promise<void> {
    await this.core.d.rest.remove('projects', [['id', 'eq', id]]).catch(() => {});
  }

  async deleteMeeting(_uid: string, id: string): Promise<void> {
    await this.core.afterDrop(id, () => this.core.d.rest.remove('meetings', [['id', 'eq', id]]));
  }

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
    const l = this.core.ledger(uid);
    return (m.images ?? []).every((i) => l.images[`${m.id}/${basename(i.rel_path)}`]);
  }

  /**
   * Pushes one meeting, its images and note entries. The hosted owner is read
   * first (unless the caller just read it): another account's row is never written.
   */
  async pushMeeting(uid: string, m: FullMeeting, o: { ownerChecked?: boolean; attempt?: number } = {}): Promise<'pushed' | 'dropped'> {
    const attempt = o.attempt ?? 1;
    const l = this.core.ledger(uid);
    const row = this.meetingRow(uid, m);
    const fp = meetingFingerprint(row, m.images ?? []);
    let gen = -1;
    try {
      const r = await this.core.enqueue(m.id, async (g) => {
        gen = g;
        if (!o.ownerChecked) {
          const a = await this.core.d.rest.select<{ owner_id: string }>('meetings', { columns: 'owner_id', filters: [['id', 'eq', m.id]] });
          const owner = a.error ? null : a.data[0]?.owner_id ?? null;
          if (owner && owner !== uid) {
            throw new CloudWriteError(`new row violates row-level security policy (USING expression) for table "meetings"`, 403, '42501');
          }
        }
        await this.core.write(() => this.core.d.rest.upsert('meetings', [{ ...row, updated_at: iso(this.core.d.now()) }], 'id'));
        l.meetings[m.id] = fp;
        delete l.foreign[m.id];
        this.core.saveLedger(uid);
      });
      if (r === DROPPED) return 'dropped';
    } catch (e) {
      const err = errorInput(e);
      if (!isForeignIdError(err)) throw e;
      l.foreign[m.id] = 1;
      this.core.saveLedger(uid);
      if (attempt !== 1 || !isConnectorId(m.id)) throw e;
      const rekeyed = await this.rekey(uid, m);
      if (!rekeyed) throw e;
      return this.pushMeeting(uid, rekeyed, { attempt: 2 });
    }
    if (this.core.generation(m.id) !== gen) return 'dropped';
    await this.pushImages(uid, m, gen).catch((e) => this.core.log('sync: images', e));
    await this.pushNoteEntries(uid, m.id).catch(() => this.core.log('note entries: push skipped'));
    return 'pushed';
  }

  private async rekey(uid: string, m: FullMeeting): Promise<FullMeeting | null> {
    const newId = await ownedConnectorId(uid, m.id);
    if (newId === m.id) return null;
    try {
      const moved = await this.core.d.local.rekeyMeeting(m.id, newId);
      this.core.log(`sync: re-keyed ${m.id} → ${newId} (id owned by another account)`);
      return moved;
    } catch (e) {
      this.core.log('sync: re-key refused', m.id, e);
      return null;
    }
  }

  private async pushImages(uid: string, m: FullMeeting, gen: number): Promise<void> {
    if (!m.dir_path || !isMeetingId(m.id)) return;
    const l = this.core.ledger(uid);
    const key = (i: { rel_path: string }) => `${m.id}/${basename(i.rel_path)}`;
    const todo = (m.images ?? []).filter((i) => !l.images[key(i)]);
    if (todo.length > 0) {
      const listed = await this.core.d.rest.listObjects(BUCKET, m.id, 1000);
      if (!listed.error) for (const o of listed.data ?? []) l.images[`${m.id}/${o.name}`] = 1;
      for (const img of todo) {
        if (this.core.generation(m.id) !== gen) return;
        if (l.images[key(img)]) continue;
        const bytes = await this.core.d.local.readImage(m.dir_path, img.rel_path);
        const name = basename(img.rel_path);
        const a = await this.core.d.rest.upload(BUCKET, `${m.id}/${name}`, bytes, imageContentType(name));
        if (a.error && !/exists|duplicate/i.test(a.error.message)) {
          if (isRefusedWrite(a.error)) throw new CloudWriteError(a.error.message, 403, a.error.code);
          throw CloudWriteError.of(a.error);
        }
        l.images[key(img)] = 1;
        this.core.saveLedger(uid);
      }
    }
    await this.core.d.rest.update('meetings', { images: m.images ?? [] }, [['id', 'eq', m.id]]);
  }

  private async pushNoteEntries(uid: string, meetingId: string): Promise<void> {
    let entries = await this.core.d.local.listNoteEntries(meetingId);
    if (entries.some((e) => !e.author_id)) {
      await this.core.d.local.claimNoteEntries(meetingId, uid, await this.core.displayNameOf(uid));
      entries = await this.core.d.local.listNoteEntries(meetingId);
    }
    const own = entries.filter((e) => e.author_id === uid);
    if (own.length === 0) return;
    await this.core.write(() => this.core.d.rest.upsert('meeting_note_entries', own.map((e) => ({
      ...e, created_at: iso(e.created_at), updated_at: iso(e.updated_at),
    })), 'id'));
    const l = this.core.ledger(uid);
    for (const e of own) l.notes[e.id] = e.updated_at;
    this.core.saveLedger(uid);
  }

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
    const l = this.core.ledger(uid);

    const folders = await this.core.d.local.listProjects();
    const folderOwners = await this.core.owners('projects', folders.map((p) => p.id));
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
        this.core.log('syncUp: project push failed', p.id, err.message);
      }
    }

    const metas = await this.core.d.local.listMeetings();
    const owners = await this.core.owners('meetings', metas.map((m) => m.id));
    let changes = 0;
    for (const meta of metas) {
      const owner = owners?.get(meta.id);
      if (owner && owner !== uid) { res.skipped++; continue; }
      try {
        let m = await this.core.d.local.getMeeting(meta.id);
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
      if (++changes % LEDGER_EVERY === 0) this.core.saveLedger(uid);
    }
    this.core.saveLedger(uid);
    if (res.failed > 0) this.core.log(`syncUp: ${res.failed} push(es) failed`);
    return res;
  }

  /** Maps the user's hosted folders onto local ones (parents first); hosted id → local id. */
  private async mapFolders(uid: string): Promise<Map<string, string>> {
    const hosted = await this.core.mustSelect<{ id: string; name: string; parent_id: string | null; created_at: string }>('projects', {
      columns: 'id,name,parent_id,created_at', filters: [['owner_id', 'eq', uid]],
    });
    const local = await this.core.d.local.listProjects();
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
        const made = await this.core.d.local.createProject(h.name, parent);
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
      id: String(r.id), title: str(r.title), project_id: projectId, created_at: parseTime(r.created_at, this.core.d.now()), dir_path: null,
      segments: Array.isArray(r.transcript) ? r.transcript : [], notes: str(r.notes), summary: str(r.summary),
      enhanced_notes: str(r.enhanced_notes), images: Array.isArray(r.images) ? r.images : [],
      attendees: Array.isArray(r.attendees) ? r.attendees : null,
    };
  }

  /** Fetches one hosted meeting whole and stores it; nothing is stored when its row can't be read. */
  private async importOne(uid: string, id: string, folders: Map<string, string> | null): Promise<boolean> {
    const rows = await this.core.mustSelect<Record<string, unknown>>('meetings', { filters: [['id', 'eq', id]] });
    const r = rows[0];
    if (!r || typeof r.id !== 'string' || !isMeetingId(id) || r.id !== id) return false;
    const hostedFolder = typeof r.project_id === 'string' ? r.project_id : null;
    const folder = hostedFolder ? folders?.get(hostedFolder) ?? null : null;
    const m = this.meetingFromRow(r, folder);
    await this.core.d.local.importMeeting(m);
    const l = this.core.ledger(uid);
    for (const img of m.images) {
      const name = basename(img.rel_path);
      const a = await this.core.d.rest.download(BUCKET, `${id}/${name}`);
      if (a.error) continue;
      await this.core.d.local.saveMeetingImage(id, img.rel_path, [...a.data]).catch(() => {});
      l.images[`${id}/${name}`] = 1;
    }
    if (r.owner_id === uid) l.meetings[id] = meetingFingerprint(this.meetingRow(uid, m), m.images);
    this.core.saveLedger(uid);
    await this.pullNoteEntries(uid, id).catch(() => this.core.log('note entries: pull skipped'));
    return true;
  }

  /** Hosted note entries; one that would overwrite an unpushed local edit keeps both texts. */
  private async pullNoteEntries(uid: string, meetingId: string): Promise<void> {
    const remote = await this.core.mustSelect<Record<string, unknown>>('meeting_note_entries', { filters: [['meeting_id', 'eq', meetingId]] });
    if (remote.length === 0) return;
    const local = new Map((await this.core.d.local.listNoteEntries(meetingId)).map((e) => [e.id, e]));
    const l = this.core.ledger(uid);
    const out: NoteEntry[] = [];
    for (const r of remote) {
      const entry: NoteEntry = {
        id: String(r.id), meeting_id: meetingId, author_id: typeof r.author_id === 'string' ? r.author_id : null,
        author_name: typeof r.author_name === 'string' ? r.author_name : '', text: typeof r.text === 'string' ? r.text : '',
        created_at: parseTime(r.created_at, this.core.d.now()), updated_at: parseTime(r.updated_at, this.core.d.now()),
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
    if (out.length > 0) await this.core.d.local.upsertNoteEntries(out);
    this.core.saveLedger(uid);
  }

  /** Pulls what the account has and this computer lacks; the callback gets the new meeting ids. */
  async syncDown(uid: string, onPulled?: (ids: string[]) => void): Promise<number> {
    const folders = await this.mapFolders(uid);
    const hostedIds = await this.core.mustSelect<{ id: string }>('meetings', { columns: 'id', filters: [['owner_id', 'eq', uid]] });
    const have = new Set((await this.core.d.local.listMeetings()).map((m) => m.id));
    const pulled: string[] = [];
    for (const { id } of hostedIds) {
      if (have.has(id)) continue;
      try {
        if (await this.importOne(uid, id, folders)) pulled.push(id);
      } catch (e) {
        this.core.log('syncDown: meeting skipped', id, errorInput(e).message);
      }
    }
    await this.tags.pullTags(uid).catch((e) => this.core.log('syncDown: tags', e));
    await this.tags.pullAutomations(uid).catch((e) => this.core.log('syncDown: automations', e));
    await this.tags.pullRuns(uid).catch((e) => this.core.log('syncDown: runs', e));
    onPulled?.(pulled);
    return pulled.length;
  }

  /** Opens a shared meeting here: fetched when missing, its note entries refreshed. */
  async pullMeeting(uid: string, id: string): Promise<boolean> {
    const have = (await this.core.d.local.listMeetings()).some((m) => m.id === id);
    if (have) {
      await this.pullNoteEntries(uid, id).catch(() => this.core.log('note entries: pull skipped'));
      return true;
    }
    return this.importOne(uid, id, null);
  }

  /** Moves the hosted row's folder only while it still holds the expected one and this computer agrees. */
  async moveMeetingFolder(uid: string | null, meetingId: string, folderId: string | null, expected?: string | null): Promise<void> {
    if (!uid) return;
    await this.core.enqueue(meetingId, async () => {
      const m = await this.core.d.local.getMeeting(meetingId);
      if ((m.project_id ?? null) !== folderId) return;
      const filters: Filter[] = [['id', 'eq', meetingId]];
      if (expected !== undefined) filters.push(expected === null ? ['project_id', 'is', null] : ['project_id', 'eq', expected]);
      await this.core.d.rest.update('meetings', { project_id: folderId }, filters);
    }).catch(() => {});
  }
}
