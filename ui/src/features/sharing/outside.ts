// The chat and sharing views' outside services: connections and sends from
// the page's sender, share links and queued sends from the hosted account.
// Signed out, each refuses with the sign-in text or answers nothing.
import { getMeeting } from '../../bridge/commands.gen';
import { services, tokenSafeBase } from '../../bridge/config';
import type { FullMeeting } from '../../bridge/records';
import type { OutsideServices } from './outside-services';
import { sends } from './page-sends';
import type { Send } from './sends';
import { currentUserId, hostedRest, hostedSync } from '../sync';
import type { CloudAnswer } from '../sync';
import { SHARE_TEXTS, type PendingRun, type ShareLink } from './links';

function signedInUser(): string {
  const uid = currentUserId();
  if (!uid) throw new Error(SHARE_TEXTS.signIn);
  return uid;
}

async function rowsOf<T>(answer: Promise<CloudAnswer<T[]>>): Promise<T[]> {
  const a = await answer;
  if (a.error) throw new Error(a.error.message);
  return a.data ?? [];
}

/** The outside services over the page's sender and the hosted account; the page gives the report button. */
export function outsideServices(reportButton: OutsideServices['reportButton']): OutsideServices {
  return {
    connections: async () => (await sends().connectors()).map((c) => ({ id: c.id, label: c.name })),
    reportButton,
    sends: {
      // Signed in, and the build has a web app to send through.
      available: () => currentUserId() !== null && tokenSafeBase(services().webAppUrl) !== null,
      dovmer: (meetingId, opts) => sends().sendPack(meetingId, opts),
      send: (meetingId, to, opts) => sends().send(meetingId, to as Send, opts.interactive),
    },
    hosted: {
      pushMeeting: async (meetingId) => {
        const uid = signedInUser();
        await hostedSync().pushMeeting(uid, await getMeeting<FullMeeting>({ id: meetingId }));
      },
      listLinks: (meetingId) => rowsOf(hostedRest().select<ShareLink>('meeting_shares', {
        filters: [['meeting_id', 'eq', meetingId]], order: 'created_at.desc',
      })),
      insertLink: async (row) => {
        signedInUser();
        const [written] = await rowsOf(hostedRest().insertReturning<ShareLink>('meeting_shares', [row]));
        if (!written) throw new Error('The link was not saved.');
        return written;
      },
      revokeLink: async (id, at) => {
        signedInUser();
        await rowsOf(hostedRest().update('meeting_shares', { revoked_at: at }, [['id', 'eq', id]]));
      },
      pendingRuns: async (meetingId) => {
        const uid = currentUserId();
        if (!uid) return [];
        const runs = await hostedSync().listRuns(uid, { meetingId: meetingId ?? undefined, status: 'pending_approval' });
        return runs as unknown as PendingRun[];
      },
      setRunStatus: (run, status) =>
        hostedSync().updateRunStatus(signedInUser(), run.meeting_id, run.tag_id, run.action, status),
    },
  };
}
