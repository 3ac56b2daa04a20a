// The build settings, declared once: addresses of the outside services and
// the bundle id. vite.config.ts reads them from SONVEL_* when it builds (and
// csp.ts writes the page policy from them); the pages get the values compiled
// in through bridge/config.ts. Plain TypeScript so node can import it.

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
  /** Release manifests: the storage bucket's base URL (the hosted backend's is the other) and the signing key. */
  updateStorageUrl: string;
  updatePubkey: string;
}

/** Each setting's environment variable and its value when that is unset or empty. */
export const BUILD_SETTINGS: Readonly<Record<keyof Services, { env: string; fallback: string }>> = {
  webAppUrl: { env: 'SONVEL_WEB_APP_URL', fallback: '' },
  hostedUrl: { env: 'SONVEL_HOSTED_URL', fallback: '' },
  hostedKey: { env: 'SONVEL_HOSTED_KEY', fallback: '' },
  analyticsUrl: { env: 'SONVEL_ANALYTICS_URL', fallback: '' },
  analyticsKey: { env: 'SONVEL_ANALYTICS_KEY', fallback: '' },
  videoUrl: { env: 'SONVEL_VIDEO_URL', fallback: '' },
  privacyUrl: { env: 'SONVEL_PRIVACY_URL', fallback: '' },
  internalDomains: { env: 'SONVEL_INTERNAL_DOMAINS', fallback: '' },
  bundleId: { env: 'SONVEL_BUNDLE_ID', fallback: 'app.sonvel.desktop' },
  reportContact: { env: 'SONVEL_REPORT_CONTACT', fallback: '' },
  msClientId: { env: 'SONVEL_MS_CLIENT_ID', fallback: '' },
  msAuthority: { env: 'SONVEL_MS_AUTHORITY', fallback: '' },
  graphUrl: { env: 'SONVEL_GRAPH_URL', fallback: '' },
  localModels: { env: 'SONVEL_LOCAL_MODELS', fallback: '' },
  updateStorageUrl: { env: 'SONVEL_UPDATE_STORAGE_URL', fallback: '' },
  updatePubkey: { env: 'SONVEL_UPDATE_PUBKEY', fallback: '' },
};

/** Every setting from `read`; an unset or empty one takes its fallback. */
function settingsFrom(read: (key: keyof Services, env: string) => string | undefined): Services {
  const out = {} as Services;
  for (const [key, { env, fallback }] of Object.entries(BUILD_SETTINGS) as [keyof Services, { env: string; fallback: string }][]) {
    out[key] = read(key, env) || fallback;
  }
  return out;
}

/** At build time, from the environment. */
export const servicesFromEnv = (env: Record<string, string | undefined>): Services => settingsFrom((_, name) => env[name]);

/** In the page, from what the build compiled in (missing in a build without settings). */
export const servicesFromBuild = (built: Partial<Services>): Services => settingsFrom((key) => built[key]);
