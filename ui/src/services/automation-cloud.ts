// What the tag automations ask of the hosted account: the shared run ledger,
// meeting tags and the meeting copy. The hosted mirror provides it while
// signed in; the automations run with none until then.
import type { FullMeeting, LedgerRow } from '../bridge/records';

export interface AutomationCloud {
  signedIn(): boolean;
  hasRun(meetingId: string, tagId: string, action: string): Promise<boolean>;
  /** True when a new row went in (false: another device recorded it first). */
  insertRun(run: LedgerRow): Promise<boolean>;
  addMeetingTag(meetingId: string, tagId: string, addedBy: string): Promise<void>;
  pushMeeting(meeting: FullMeeting): Promise<void>;
}
