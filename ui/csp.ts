// Content-security policy written into every built page: scripts, styles and
// fonts only from the page's own origin, connections only to the host and the
// configured outside services.
import type { Plugin } from 'vite';
import { tokenMayGo } from './src/bridge/token-may-go.ts';

export interface BuildServices {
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
  /** Local model download sources: "id|url|sha256" entries separated by commas (pages only; no policy). */
  localModels?: string;
}

export function servicesFromEnv(env: NodeJS.ProcessEnv): BuildServices {
  return {
    webAppUrl: env.SONVEL_WEB_APP_URL ?? '',
    hostedUrl: env.SONVEL_HOSTED_URL ?? '',
    hostedKey: env.SONVEL_HOSTED_KEY ?? '',
    analyticsUrl: env.SONVEL_ANALYTICS_URL ?? '',
    analyticsKey: env.SONVEL_ANALYTICS_KEY ?? '',
    videoUrl: env.SONVEL_VIDEO_URL ?? '',
    privacyUrl: env.SONVEL_PRIVACY_URL ?? '',
    internalDomains: env.SONVEL_INTERNAL_DOMAINS ?? '',
    bundleId: env.SONVEL_BUNDLE_ID ?? 'app.sonvel.desktop',
    reportContact: env.SONVEL_REPORT_CONTACT ?? '',
    msClientId: env.SONVEL_MS_CLIENT_ID ?? '',
    msAuthority: env.SONVEL_MS_AUTHORITY ?? '',
    graphUrl: env.SONVEL_GRAPH_URL ?? '',
    localModels: env.SONVEL_LOCAL_MODELS ?? '',
  };
}

function origin(url: string): string | null {
  return tokenMayGo(url) ? new URL(url).origin : null;
}

export function contentSecurityPolicy(services: BuildServices): string {
  const connect = ["'self'"];
  for (const url of [services.webAppUrl, services.hostedUrl, services.analyticsUrl, services.msAuthority, services.graphUrl]) {
    const o = origin(url);
    if (o && !connect.includes(o)) connect.push(o);
  }
  const media = ["'self'", 'blob:'];
  const video = origin(services.videoUrl);
  if (video) media.push(video);
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self'",
    "img-src 'self' data: blob:",
    "font-src 'self'",
    `media-src ${media.join(' ')}`,
    `connect-src ${connect.join(' ')}`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-src 'none'",
  ].join('; ');
}

export function cspPlugin(services: BuildServices): Plugin {
  const policy = contentSecurityPolicy(services);
  return {
    name: 'sonvel-csp',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const tag = `<meta http-equiv="Content-Security-Policy" content="${policy}">`;
        return html.replace(/<head>/i, `<head>\n    ${tag}`);
      },
    },
  };
}
