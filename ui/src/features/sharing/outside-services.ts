// What the chat and sharing views need from services built elsewhere: the
// user's connections, the AI-content report button, sends of a meeting and
// the hosted tables of links and queued sends. Each starts signed out / not
// connected; the page entry sets the real ones, tests set fakes.
import type { ComponentType } from 'react';
import type { Connection } from '../../bridge/records';
import type { DovmerResult, NewShareLink, PendingRun, ShareLink } from './links';

export type { Connection };

export interface ReportButtonProps { surface: string; model: string; content: string }

export interface SendDestination { destination: string; target?: { name?: string; id?: string; type?: string } | null; includeTranscript?: boolean }

export interface MeetingSends {
  /** False while the sending service is not connected: callers then offer no send. */
  available(): boolean;
  dovmer(meetingId: string, opts: { includeTranscript: boolean; resend: boolean; interactive: boolean }): Promise<DovmerResult>;
  send(meetingId: string, to: SendDestination, opts: { interactive: boolean }): Promise<{ alreadySent?: boolean }>;
}

export interface HostedMeetings {
  pushMeeting(meetingId: string): Promise<void>;
  listLinks(meetingId: string): Promise<ShareLink[]>;
  insertLink(row: NewShareLink): Promise<ShareLink>;
  revokeLink(id: string, at: string): Promise<void>;
  pendingRuns(meetingId: string | null): Promise<PendingRun[]>;
  setRunStatus(run: { meeting_id: string; tag_id: string; action: string }, status: string): Promise<void>;
}

const NOT_SIGNED_IN = 'Please sign in first.';
const refuse = async (): Promise<never> => { throw new Error(NOT_SIGNED_IN); };

const none = {
  connections: async (): Promise<Connection[]> => [],
  reportButton: null as ComponentType<ReportButtonProps> | null,
  sends: {
    available: () => false,
    dovmer: refuse,
    send: refuse,
  } as MeetingSends,
  hosted: {
    pushMeeting: refuse, listLinks: refuse, insertLink: refuse, revokeLink: refuse,
    pendingRuns: async () => [], setRunStatus: refuse,
  } as HostedMeetings,
};

export type OutsideServices = typeof none;
type Outside = OutsideServices;
let current: Outside = { ...none };

/** Replaces some of the outside services; null puts every one back to its default. */
export function setOutsideServices(patch: Partial<Outside> | null): void {
  current = patch ? { ...current, ...patch } : { ...none };
}
export function outside(): Outside { return current; }
