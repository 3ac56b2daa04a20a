// What the meeting pages need from the hosted account: who is signed in, the
// role on a meeting and a folder's members. Signed out until the hosted
// client is set; tests set a role through the same seam.
import type { ProjectMember } from '../bridge/records';

export type Role = 'owner' | 'editor' | 'admin' | 'viewer' | null;

export interface Collaboration {
  signedIn(): boolean;
  userId(): string | null;
  displayName(): Promise<string>;
  role(meetingId: string): Promise<Role>;
  members(projectId: string): Promise<ProjectMember[]>;
  accessToken(): Promise<string | null>;
}

const signedOut: Collaboration = {
  signedIn: () => false,
  userId: () => null,
  displayName: async () => '',
  role: async () => null,
  members: async () => [],
  accessToken: async () => null,
};

let current: Collaboration = signedOut;
export function setCollaboration(c: Partial<Collaboration> | null): void { current = c ? { ...signedOut, ...c } : signedOut; }
export function collaboration(): Collaboration { return current; }
