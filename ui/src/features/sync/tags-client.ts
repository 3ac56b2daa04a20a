// Tags, their links to meetings, automations and automation runs in the
// account. A hosted automation replaces the local one only while that is
// unchanged since its last mirror.
import type { StoredAutomation } from '../../bridge/records';
import { fingerprintText } from './ids';
import type { Filter } from './rest';
import { iso, parseTime, type SyncCore } from './sync-core';

export class TagsClient {
  constructor(private core: SyncCore) {}

  async pushTag(uid: string, t: { id: string; name: string; color?: string | null }): Promise<void> {
    await this.core.write(() => this.core.d.rest.upsert('tags', [{ id: t.id, owner_id: uid, name: t.name, color: t.color ?? null }], 'id'));
  }

  async deleteTag(_uid: string, id: string): Promise<void> { await this.core.d.rest.remove('tags', [['id', 'eq', id]]); }

  async addMeetingTag(uid: string, meetingId: string, tagId: string, addedBy: string): Promise<void> {
    await this.core.write(() => this.core.d.rest.upsert('meeting_tags', [{ meeting_id: meetingId, tag_id: tagId, owner_id: uid, added_by: addedBy }], 'meeting_id,tag_id', true));
  }

  async replaceMeetingTags(uid: string, meetingId: string, tagIds: string[]): Promise<void> {
    await this.core.d.rest.remove('meeting_tags', [['meeting_id', 'eq', meetingId]]);
    if (tagIds.length > 0) {
      await this.core.write(() => this.core.d.rest.upsert('meeting_tags', tagIds.map((tag_id) => ({ meeting_id: meetingId, tag_id, owner_id: uid, added_by: 'manual' })), 'meeting_id,tag_id', true));
    }
  }

  private automationFingerprint(a: StoredAutomation): string {
    return fingerprintText(JSON.stringify([a.tag_id, a.enabled, a.match_json, a.ai_classify_json, a.actions_json]));
  }

  private automationRow(uid: string, a: StoredAutomation) {
    const json = (t: string) => { try { return JSON.parse(t); } catch { return {}; } };
    return {
      tag_id: a.tag_id, owner_id: uid, enabled: a.enabled, match: json(a.match_json), ai_classify: json(a.ai_classify_json),
      actions: json(a.actions_json), updated_at: iso(this.core.d.now()),
    };
  }

  async pushAutomation(uid: string, a: StoredAutomation): Promise<void> {
    await this.core.write(() => this.core.d.rest.upsert('automations', [this.automationRow(uid, a)], 'tag_id'));
    this.core.ledger(uid).automations[a.tag_id] = this.automationFingerprint(a);
    this.core.saveLedger(uid);
  }

  async deleteAutomation(_uid: string, tagId: string): Promise<void> { await this.core.d.rest.remove('automations', [['tag_id', 'eq', tagId]]); }

  /** True when a new run row went in; false when another device recorded it first. */
  async insertRun(uid: string, run: { meeting_id: string; tag_id: string; action: string; status: string; detail: unknown }): Promise<boolean> {
    const rows = await this.core.write(() => this.core.d.rest.upsert('automation_runs', [{
      ...run, owner_id: uid, ran_by: uid, ran_at: iso(this.core.d.now()),
    }], 'meeting_id,tag_id,action', true));
    return Array.isArray(rows) && rows.length > 0;
  }

  async hasRun(_uid: string, meetingId: string, tagId: string, action: string): Promise<boolean> {
    const rows = await this.core.mustSelect('automation_runs', { columns: 'meeting_id', filters: [['meeting_id', 'eq', meetingId], ['tag_id', 'eq', tagId], ['action', 'eq', action]], limit: 1 });
    return rows.length > 0;
  }

  async updateRunStatus(_uid: string, meetingId: string, tagId: string, action: string, status: string): Promise<void> {
    await this.core.write(() => this.core.d.rest.update('automation_runs', { status }, [['meeting_id', 'eq', meetingId], ['tag_id', 'eq', tagId], ['action', 'eq', action]]));
  }

  /** The user's runs, newest first, at most 500. */
  listRuns(uid: string, o: { meetingId?: string; status?: string } = {}): Promise<Record<string, unknown>[]> {
    const filters: Filter[] = [['owner_id', 'eq', uid]];
    if (o.meetingId) filters.push(['meeting_id', 'eq', o.meetingId]);
    if (o.status) filters.push(['status', 'eq', o.status]);
    return this.core.mustSelect('automation_runs', { filters, order: 'ran_at.desc', limit: 500 });
  }

  async pullTags(uid: string): Promise<void> {
    const tags = await this.core.mustSelect<{ id: string; name: string; color: string | null }>('tags', { filters: [['owner_id', 'eq', uid]] });
    const local = new Set((await this.core.d.local.listTags()).map((t) => t.id));
    for (const t of tags) if (!local.has(t.id)) await this.core.d.local.saveTag({ id: t.id, name: t.name, color: t.color ?? null });
    const links = await this.core.mustSelect<{ meeting_id: string; tag_id: string; added_by: string | null }>('meeting_tags', { filters: [['owner_id', 'eq', uid]] });
    const byMeeting = new Map<string, typeof links>();
    for (const k of links) byMeeting.set(k.meeting_id, [...(byMeeting.get(k.meeting_id) ?? []), k]);
    const meetings = new Set((await this.core.d.local.listMeetings()).map((m) => m.id));
    for (const [meetingId, ks] of byMeeting) {
      if (!meetings.has(meetingId)) continue;
      const have = new Set(await this.core.d.local.getMeetingTags(meetingId));
      for (const k of ks) {
        if (have.has(k.tag_id)) continue;
        await this.core.d.local.addMeetingTag(meetingId, k.tag_id, k.added_by === 'ai' || k.added_by === 'rule' ? k.added_by : 'manual');
      }
    }
  }

  /** A hosted automation replaces the local one only while that is unchanged since its last mirror. */
  async pullAutomations(uid: string): Promise<void> {
    const rows = await this.core.mustSelect<Record<string, unknown>>('automations', { filters: [['owner_id', 'eq', uid]] });
    const local = new Map((await this.core.d.local.listAutomations()).map((a) => [a.tag_id, a]));
    const l = this.core.ledger(uid);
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
          await this.pushAutomation(uid, mine).catch((e) => this.core.log('syncDown: automation push', e));
          continue;
        }
      }
      await this.core.d.local.upsertAutomation(hosted);
      l.automations[hosted.tag_id] = hostedFp;
    }
    this.core.saveLedger(uid);
  }

  async pullRuns(uid: string): Promise<void> {
    const runs = await this.core.mustSelect<Record<string, unknown>>('automation_runs', {
      filters: [['owner_id', 'eq', uid]], order: 'ran_at.desc', limit: 500,
    });
    const meetings = new Set((await this.core.d.local.listMeetings()).map((m) => m.id));
    for (const r of runs) {
      const meetingId = String(r.meeting_id);
      const tagId = String(r.tag_id);
      const detail = r.detail ?? null;
      await this.core.d.local.recordAutomationRun({
        meeting_id: meetingId, tag_id: tagId, action: String(r.action), status: String(r.status),
        detail_json: detail === null ? null : JSON.stringify(detail), ran_by: String(r.ran_by ?? ''), ran_at: parseTime(r.ran_at, this.core.d.now()),
      }).catch(() => {});
      if (r.action === 'tag' && r.status === 'done' && meetings.has(meetingId)) {
        const have = await this.core.d.local.getMeetingTags(meetingId);
        if (!have.includes(tagId)) {
          const byAi = /"ai"|\bai\b/i.test(JSON.stringify(detail ?? ''));
          await this.core.d.local.addMeetingTag(meetingId, tagId, byAi ? 'ai' : 'rule').catch(() => {});
        }
      }
    }
  }
}
