// Private web links to one meeting, the Dovmer send's outcome texts and the
// queued sends waiting for approval. The hosted tables and the sends are
// reached through the interfaces the caller passes in.
import { formatDateTime } from '../../bridge/format';
import { base64url } from '../account';

/** A meeting's link as the hosted table keeps it. */
export interface ShareLink {
  id: string;
  meeting_id: string;
  token: string;
  password_hash: string | null;
  expires_at: string | null;
  revoked_at: string | null;
  created_at: string;
}

export interface NewShareLink { meeting_id: string; owner: string; token: string; password_hash: string | null; expires_at: string | null }

export interface SendSpec { destination?: string; target?: { name?: string } | null; includeTranscript?: boolean }

/** A tag-automation run waiting for approval (hosted rows carry `detail`, local ones `detail_json`). */
export interface PendingRun {
  meeting_id: string;
  tag_id: string;
  action: string;
  status?: string;
  detail?: { send?: SendSpec | null } | null;
  detail_json?: string | null;
}

export interface DovmerResult {
  alreadySent?: boolean; pushedAt?: string | number | null; warning?: string | null;
  summaryGenerated?: boolean; transcriptTruncated?: boolean;
}

export const SHARE_TEXTS = {
  signIn: 'Please sign in first.',
  noHash: 'Could not secure the password.',
  intro: "Anyone with the link can view this meeting's summary and notes — read-only, no transcript. Links are off until you create one, and you can revoke a link any time.",
  revoke: 'Revoke this link? Anyone holding it will lose access immediately.',
  plain: 'No password · no expiry',
} as const;

export type Expiry = 'never' | '7' | '30';
const DAY = 86_400_000;

/** 32 random bytes as unpadded base64url: 43 characters. */
export function shareToken(bytes: Uint8Array = crypto.getRandomValues(new Uint8Array(32))): string {
  return base64url(bytes);
}

export const linkUrl = (base: string, token: string) => `${base.replace(/\/$/, '')}/s/${token}`;

export const isActive = (l: ShareLink, now: number) => !l.revoked_at && (!l.expires_at || Date.parse(l.expires_at) > now);

/** Active links, newest first. */
export function activeLinks(links: readonly ShareLink[], now: number): ShareLink[] {
  return links.filter((l) => isActive(l, now)).sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at));
}

const dateOnly = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' });

export function linkBadges(l: ShareLink): string[] {
  const out: string[] = [];
  if (l.password_hash) out.push('Password');
  if (l.expires_at) out.push(`Expires ${dateOnly.format(Date.parse(l.expires_at))}`);
  return out.length ? out : [SHARE_TEXTS.plain];
}

export const expiryAt = (choice: Expiry, now: number) => (choice === 'never' ? null : new Date(now + Number(choice) * DAY).toISOString());

export interface HashDeps { base: string; accessToken: () => Promise<string | null>; fetch: typeof fetch }

/** The web service's hash of a link password; its failures carry the service's own text. */
export async function hashPassword(password: string, deps: HashDeps): Promise<string> {
  const token = await deps.accessToken();
  if (!token) throw new Error(SHARE_TEXTS.signIn);
  const res = await deps.fetch(`${deps.base.replace(/\/$/, '')}/api/share/hash`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ password }),
  });
  let body: Record<string, unknown> = {};
  try { body = (await res.json()) ?? {}; } catch { /* no JSON body */ }
  if (!res.ok || typeof body.hash !== 'string' || !body.hash) {
    throw new Error(typeof body.error === 'string' && body.error ? body.error : SHARE_TEXTS.noHash);
  }
  return body.hash;
}

export interface LinkDeps extends HashDeps {
  userId: () => string | null;
  pushMeeting: (meetingId: string) => Promise<void>;
  insertLink: (row: NewShareLink) => Promise<ShareLink>;
  track: (event: string, props: Record<string, unknown>) => void;
  now: () => number;
  token?: () => string;
}

export async function createLink(meetingId: string, form: { password: string; expiry: Expiry }, deps: LinkDeps): Promise<ShareLink> {
  const owner = deps.userId();
  if (!owner) throw new Error(SHARE_TEXTS.signIn);
  await deps.pushMeeting(meetingId);
  const password = form.password.trim();
  deps.track('share_link_created', { password: password !== '', expires: form.expiry !== 'never' });
  const hash = password ? await hashPassword(password, deps) : null;
  return deps.insertLink({
    meeting_id: meetingId, owner, token: (deps.token ?? shareToken)(), password_hash: hash, expires_at: expiryAt(form.expiry, deps.now()),
  });
}

// --- Dovmer send -------------------------------------------------------------------

export function alreadySentText(r: DovmerResult): string {
  const when = r.pushedAt !== undefined && r.pushedAt !== null && r.pushedAt !== '' ? ` on ${formatDateTime(new Date(r.pushedAt).getTime())}` : '';
  return `This exact version was already sent${when} — send it again?`;
}

export function sentText(r: DovmerResult): string {
  if (r.warning) return r.warning;
  return (r.summaryGenerated ? 'Summary generated and sent to Dovmer. ' : 'Sent to Dovmer. ')
    + (r.transcriptTruncated ? 'The transcript was trimmed to its most recent part. ' : '')
    + 'Proposed actions will appear in Dovmer shortly.';
}

// --- queued sends ------------------------------------------------------------------

export const DESTINATION_LABELS: Record<string, string> = {
  kestrin: 'Pavondi CRM', dovmer: 'Dovmer Delivery', dovmer_pack: 'Dovmer (proposed actions)',
  tarvish: 'Tarvish Product HQ', kestrin_lead_flow: 'Pavondi CRM (create lead)',
};
export const destinationLabel = (id: string) => DESTINATION_LABELS[id] ?? id;

export function sendOf(run: PendingRun): SendSpec | null {
  let detail = run.detail ?? null;
  if (!detail && run.detail_json) {
    try { detail = JSON.parse(run.detail_json); } catch { detail = null; }
  }
  const send = detail && typeof detail === 'object' ? detail.send : null;
  return send && typeof send.destination === 'string' && send.destination ? send : null;
}

/** Runs that send a meeting somewhere and say where. */
export const pendingSends = (runs: readonly PendingRun[]) => runs.filter((r) => r.action.startsWith('send:') && sendOf(r) !== null);

/** A row's text; the meeting title only in the full list. */
export function pendingText(run: PendingRun, meetingTitle?: string): string {
  const send = sendOf(run)!;
  const dest = send.destination!;
  let text = destinationLabel(dest);
  if (send.target?.name) text += ` → ${send.target.name}`;
  if (dest === 'dovmer_pack') text += send.includeTranscript ? ' · includes the full transcript' : ' · summary + action items';
  if (meetingTitle !== undefined) text += ` · ${meetingTitle}`;
  return text;
}
