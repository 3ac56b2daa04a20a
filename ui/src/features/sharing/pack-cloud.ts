// The pack's steps in the hosted account: the meeting goes through the
// mirror's own push; its action items are read, inserted and patched here so
// that every refusal reaches the user instead of being skipped.
import type { ActionItem, FullMeeting } from '../../bridge/records';
import type { CloudAnswer, HostedRest } from '../sync';
import type { CloudActionItem, PackCloud } from './sends';

export interface PackCloudDeps {
  rest: HostedRest;
  userId: () => string | null;
  getMeeting: (id: string) => Promise<FullMeeting>;
  pushMeeting: (uid: string, m: FullMeeting) => Promise<'pushed' | 'dropped'>;
}

const iso = (ms: number) => new Date(ms).toISOString();

function must<T>(a: CloudAnswer<T>): T {
  if (a.error) throw new Error(a.error.message);
  return a.data;
}

export function hostedPackCloud(d: PackCloudDeps): PackCloud {
  const uid = () => {
    const u = d.userId();
    if (!u) throw new Error('not signed in');
    return u;
  };
  const row = (owner: string) => (i: ActionItem) => ({
    id: i.id, meeting_id: i.meeting_id, owner_id: owner, project_id: i.project_id, title: i.title, assignee_name: i.assignee_name,
    assignee_uid: i.assignee_uid, status: i.status, due: i.due, meeting_title: i.meeting_title, created_at: iso(i.created_at), updated_at: iso(i.updated_at),
  });
  return {
    async pushMeeting(id) {
      const r = await d.pushMeeting(uid(), await d.getMeeting(id));
      if (r === 'dropped') throw new Error('the meeting changed while it was being synced — try again');
    },
    async readActionItems(meetingId) {
      return must(await d.rest.select<CloudActionItem>('action_items', {
        columns: 'id,title,due,meeting_title,project_id', filters: [['meeting_id', 'eq', meetingId]],
      }));
    },
    async insertActionItems(items, owner) {
      must(await d.rest.upsert('action_items', items.map(row(owner || uid())), 'id', true));
    },
    async updateActionItem(id, patch) {
      must(await d.rest.update('action_items', patch, [['id', 'eq', id]]));
    },
  };
}
