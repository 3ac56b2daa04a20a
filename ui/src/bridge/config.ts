// The build settings as compiled into the pages (declared in
// build-settings.ts), with a setter for tests that serve fakes on 127.0.0.1.
import { tokenMayGo } from './token-may-go';
import { type Services, servicesFromBuild } from './build-settings';

export type { Services };

declare const __SONVEL_SERVICES__: Partial<Services> | undefined;

let current: Services = servicesFromBuild(typeof __SONVEL_SERVICES__ !== 'undefined' ? __SONVEL_SERVICES__ : {});

export function services(): Services { return current; }
export function overrideServices(patch: Partial<Services>): void { current = { ...current, ...patch }; }

/** A service's base address without trailing slashes, or null when a bearer token must not go there. */
export function tokenSafeBase(url: string): string | null {
  return tokenMayGo(url) ? new URL(url).href.replace(/\/+$/, '') : null;
}

export interface ModelSource { url: string; sha256: string }

/** A local model's download in this build (`id|url|sha256` entries of the build setting), or null when it has none. */
export function localModelDownload(id: string, s: Services = current): ModelSource | null {
  const entry = localModelEntries(s).find((e) => e.id === id);
  return entry ? { url: entry.url, sha256: entry.sha256 } : null;
}

function localModelEntries(s: Services): { id: string; url: string; sha256: string }[] {
  return s.localModels.split(',').map((entry) => {
    const [id = '', url = '', sha256 = ''] = entry.trim().split('|');
    return { id, url, sha256 };
  }).filter((e) => e.id !== '' && e.url !== '');
}

/**
 * What this build can deliver that a text may send the user to: a local
 * model to download, and a source of updates (a signing key and a manifest
 * address, the rule the backend's updater keeps). Texts ask this and leave
 * out what the build cannot do.
 */
export interface BuildOffers { localModels: boolean; updates: boolean }

export function buildOffers(s: Services = current): BuildOffers {
  return {
    localModels: localModelEntries(s).length > 0,
    updates: s.updatePubkey !== '' && (s.updateStorageUrl !== '' || s.hostedUrl !== ''),
  };
}
