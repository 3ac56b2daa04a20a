// Build-time service settings (addresses of the outside services), with a
// setter for tests that serve fakes on 127.0.0.1.
import { tokenMayGo } from './token-may-go';

export interface Services {
  webAppUrl: string;
  hostedUrl: string;
  hostedKey: string;
  analyticsUrl: string;
  analyticsKey: string;
  videoUrl: string;
  privacyUrl: string;
  /** Comma-separated mail domains of the maker's own staff. */
  internalDomains: string;
  bundleId: string;
  /** The maker's e-mail address for AI-content reports; empty turns reporting off. */
  reportContact: string;
  /** Work-account sign-in: the registered client id, the authority and the calendar API. */
  msClientId: string;
  msAuthority: string;
  graphUrl: string;
  /** Local model download sources: "id|url|sha256" entries separated by commas; a model without one is not offered. */
  localModels: string;
}

declare const __SONVEL_SERVICES__: Partial<Services> | undefined;

const built: Partial<Services> = typeof __SONVEL_SERVICES__ !== 'undefined' ? __SONVEL_SERVICES__ : {};
let current: Services = {
  webAppUrl: built.webAppUrl ?? '',
  hostedUrl: built.hostedUrl ?? '',
  hostedKey: built.hostedKey ?? '',
  analyticsUrl: built.analyticsUrl ?? '',
  analyticsKey: built.analyticsKey ?? '',
  videoUrl: built.videoUrl ?? '',
  privacyUrl: built.privacyUrl ?? '',
  internalDomains: built.internalDomains ?? '',
  bundleId: built.bundleId || 'app.sonvel.desktop',
  reportContact: built.reportContact ?? '',
  msClientId: built.msClientId ?? '',
  msAuthority: built.msAuthority ?? '',
  graphUrl: built.graphUrl ?? '',
  localModels: built.localModels ?? '',
};

export function services(): Services { return current; }
export function overrideServices(patch: Partial<Services>): void { current = { ...current, ...patch }; }

/** A service's base address without trailing slashes, or null when a bearer token must not go there. */
export function tokenSafeBase(url: string): string | null {
  return tokenMayGo(url) ? new URL(url).href.replace(/\/+$/, '') : null;
}
