// The user's own cloud key: kept in the system keyring, read back at each
// request, and moved there from local storage where an older version left it.
import { secretDelete, secretGet, secretSet } from '../../bridge/commands.gen';
import { services } from '../../bridge/config';
import { KEYS, kv } from '../settings';

const CLOUD_KEY_ACCOUNT = 'cloud-api-key';
let cloudKey = '';

export function ownCloudKey(): string { return cloudKey; }

/** Reads the key from the credential store; a failure (no keyring, say) is the caller's to show. */
export async function readCloudKey(): Promise<string> {
  const v = await secretGet<unknown>({ service: services().bundleId, account: CLOUD_KEY_ACCOUNT });
  cloudKey = typeof v === 'string' ? v : '';
  return cloudKey;
}

/** Reads the key from the credential store; on failure the last known value stays. */
export async function loadCloudKey(): Promise<string> {
  try {
    await readCloudKey();
  } catch { /* keep the last known value */ }
  return cloudKey;
}

/** Writes through on every change; an empty key deletes the item. */
export async function saveCloudKey(value: string): Promise<void> {
  const v = value.trim();
  if (v) await secretSet({ service: services().bundleId, account: CLOUD_KEY_ACCOUNT, value: v });
  else await secretDelete({ service: services().bundleId, account: CLOUD_KEY_ACCOUNT });
  cloudKey = v;
}

/** Moves a key still kept in local storage into the credential store. */
export async function migrateCloudKey(): Promise<void> {
  const old = kv().getItem(KEYS.apiKey);
  if (!old) {
    await loadCloudKey();
    return;
  }
  await saveCloudKey(old);
  kv().removeItem(KEYS.apiKey);
}
