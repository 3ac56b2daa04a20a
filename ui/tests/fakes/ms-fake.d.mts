// Types of the fake identity and calendar service for the TypeScript tests.
export interface MsFakeMeeting { id: string; transcripts: { id: string; createdDateTime: string; vtt: string }[] }
export interface MsFakeState {
  requests: { method: string; path: string; auth: string | null; accept: string | null }[];
  events: unknown[];
  meetings: Map<string, MsFakeMeeting>;
  profile: Record<string, unknown>;
  tokenCalls: Record<string, string>[];
  lastAuthorize: Record<string, string>;
  foreignNextLink: string | null;
  refreshExpired: boolean;
  overrideState?: string;
  pageSize: number;
}
export interface MsFake {
  base: string; authority: string; graphUrl: string; state: MsFakeState;
  fail(match: RegExp, kind: number | 'stall' | 'malformed' | 'cut', extra?: { times?: number; retryAfter?: number; code?: string }): void;
  authorize(url: string): Promise<string | null>;
  graphRequests(): MsFakeState['requests'];
  close(): Promise<void>;
}
export function startMsFake(opts?: { pageSize?: number }): Promise<MsFake>;
