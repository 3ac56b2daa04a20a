// Folders shared with teammates, their members and roles, and the
// notifications teammates send each other.
import type { MeetingMeta, Project } from '../../bridge/records';
import type { LibraryClient } from './library-client';
import { MEMBER_CHUNK, iso, parseTime, type SyncCore } from './sync-core';

export class SharingClient {
  constructor(private core: SyncCore, private library: LibraryClient) {}

  displayName(uid: string): Promise<string> { return this.core.displayName(uid); }

  async sharedWithMe(uid: string): Promise<{ meetings: (MeetingMeta & { project_name: string | null })[]; folders: Record<string, string> }> {
    const rows = await this.core.mustSelect<Record<string, unknown>>('meetings', {
      columns: 'id,title,project_id,created_at,summary', filters: [['owner_id', 'neq', uid]], order: 'created_at.desc',
    });
    const projects = await this.core.mustSelect<{ id: string; name: string }>('projects', { columns: 'id,name', filters: [['owner_id', 'neq', uid]] });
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
    const ids = (await this.core.d.local.listProjects()).map((p) => p.id);
    for (let i = 0; i < ids.length; i += MEMBER_CHUNK) {
      const rows = await this.core.mustSelect<{ project_id: string }>('memberships', { columns: 'project_id', filters: [['project_id', 'in', ids.slice(i, i + MEMBER_CHUNK)]] });
      for (const r of rows) out.add(r.project_id);
    }
    for (const p of await this.core.mustSelect<{ id: string }>('projects', { columns: 'id', filters: [['owner_id', 'neq', uid]] })) out.add(p.id);
    return out;
  }

  async members(projectId: string): Promise<{ user_id: string; role: string; email: string | null; display_name: string | null }[]> {
    const rows = await this.core.mustSelect<{ user_id: string; role: string }>('memberships', { columns: 'user_id,role', filters: [['project_id', 'eq', projectId]] });
    if (rows.length === 0) return [];
    const profiles = await this.core.mustSelect<{ id: string; email: string | null; display_name: string | null }>('profiles', {
      columns: 'id,email,display_name', filters: [['id', 'in', rows.map((r) => r.user_id)]],
    });
    const byId = new Map(profiles.map((p) => [p.id, p]));
    return rows.map((r) => ({ user_id: r.user_id, role: r.role, email: byId.get(r.user_id)?.email ?? null, display_name: byId.get(r.user_id)?.display_name ?? null }));
  }

  updateMember(projectId: string, userId: string, role: string) { return this.core.callProcedure('update_member', { p_project: projectId, p_user: userId, p_role: role }); }

  removeMember(projectId: string, userId: string) { return this.core.callProcedure('remove_member', { p_project: projectId, p_user: userId }); }

  /** Mirrors the folder and its meetings, invites the address and tells an existing user. */
  async shareFolder(uid: string, folder: Project, email: string, role: string): Promise<void> {
    await this.library.pushFolder(uid, folder);
    const metas = await this.core.d.local.listMeetings(folder.id);
    let failed = 0;
    for (const meta of metas) {
      try {
        await this.library.pushMeeting(uid, await this.core.d.local.getMeeting(meta.id));
      } catch {
        failed++;
      }
    }
    if (failed > 0) this.core.log(`shareProject: ${failed} of ${metas.length} meeting push(es) failed`);
    await this.core.callProcedure('invite_member', { p_project: folder.id, p_email: email, p_role: role });
    const invitee = await this.core.d.rest.select<{ id: string }>('profiles', { columns: 'id', filters: [['email', 'eq', email]] });
    const to = invitee.error ? null : invitee.data[0]?.id ?? null;
    if (to && to !== uid) {
      const name = await this.core.displayNameOf(uid);
      await this.notify(uid, name, {
        recipient_id: to, project_id: folder.id, kind: 'member_added',
        title: `${name} added you to “${folder.name}”`, body: `You can now see its meetings as ${role}.`,
      }).catch(() => {});
    }
  }

  /** The user's standing on a meeting: owner, their role in its folder, or none. */
  async roleOn(uid: string, meetingId: string): Promise<string | null> {
    const a = await this.core.d.rest.select<{ owner_id: string; project_id: string | null }>('meetings', { columns: 'owner_id,project_id', filters: [['id', 'eq', meetingId]] });
    const row = a.error ? null : a.data[0];
    if (!row) return null;
    if (row.owner_id === uid) return 'owner';
    if (!row.project_id) return null;
    const m = await this.core.d.rest.select<{ role: string }>('memberships', { columns: 'role', filters: [['project_id', 'eq', row.project_id], ['user_id', 'eq', uid]] });
    return (m.error ? null : m.data[0]?.role) ?? 'viewer';
  }

  async notify(uid: string, actorName: string, n: { recipient_id?: string | null; project_id?: string | null; kind: string; title: string; body?: string; meeting_id?: string | null }): Promise<void> {
    await this.core.write(() => this.core.d.rest.insert('notifications', [{
      actor_id: uid, actor_name: actorName, recipient_id: n.recipient_id ?? null, project_id: n.project_id ?? null, kind: n.kind,
      title: n.title, body: n.body ?? '', meeting_id: n.meeting_id ?? null, created_at: iso(this.core.d.now()),
    }]));
  }

  async notifications(): Promise<ActivityRow[]> {
    return this.core.mustSelect<ActivityRow>('notifications', { order: 'created_at.desc', limit: 100 });
  }
}

export interface ActivityRow {
  actor_id: string; actor_name: string | null; recipient_id: string | null; project_id: string | null;
  kind: string; title: string; body: string | null; meeting_id: string | null; created_at: string;
}
