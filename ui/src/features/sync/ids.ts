// Ids and fingerprints the hosted mirror keys on: connector meeting ids (the
// legacy form and the one owned by an account) and the pushed-row fingerprint.

async function sha1Hex(text: string): Promise<string> {
  const digest = await globalThis.crypto.subtle.digest('SHA-1', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const CONNECTOR_ID = /^conn-([A-Za-z0-9]+)-[0-9a-f]{16}$/;

/** The meeting-id form the backend keeps to (store::is_meeting_id): ids become object names, so never "..", "/" or "%". */
export const isMeetingId = (id: string) => /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/.test(id);

export const isConnectorId = (id: string) => CONNECTOR_ID.test(id);
export const connectorSource = (id: string) => CONNECTOR_ID.exec(id)?.[1].toLowerCase() ?? null;

/** The id every device gives the same outside meeting (for one source key). */
export async function legacyConnectorId(source: string, sourceKey: string): Promise<string> {
  return `conn-${source}-${(await sha1Hex(sourceKey)).slice(0, 16)}`;
}

/** The id of that meeting in one account: the user id, ":" and the whole legacy id, hashed. */
export async function ownedConnectorId(userId: string, legacyId: string): Promise<string> {
  const source = connectorSource(legacyId) ?? 'x';
  return `conn-${source}-${(await sha1Hex(`${userId}:${legacyId}`)).slice(0, 16)}`;
}

/** 32-bit FNV-1a over UTF-16 code units, hex, ".", and the text's length in hex. */
export function fingerprintText(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return `${h.toString(16)}.${text.length.toString(16)}`;
}

/** The pushed row and its images; the write time is left out so an unchanged meeting matches. */
export function meetingFingerprint(row: Record<string, unknown>, images: unknown): string {
  const { updated_at: _ignored, ...rest } = row;
  return fingerprintText(JSON.stringify([rest, images]));
}
