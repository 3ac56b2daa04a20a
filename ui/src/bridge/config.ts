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
