// Content-security policy written into every built page: scripts, styles and
// fonts only from the page's own origin, connections only to the host and the
// configured outside services.
import type { Plugin } from 'vite';
import { tokenMayGo } from './src/bridge/token-may-go.ts';
import type { Services } from './src/bridge/build-settings.ts';

export type { Services as BuildServices } from './src/bridge/build-settings.ts';
export { servicesFromEnv } from './src/bridge/build-settings.ts';

function origin(url: string): string | null {
  return tokenMayGo(url) ? new URL(url).origin : null;
}

/** The local model sources are no address the page reaches: they stay out of the policy. */
export function contentSecurityPolicy(services: Omit<Services, 'localModels' | 'updateStorageUrl' | 'updatePubkey'>): string {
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

export function cspPlugin(services: Services): Plugin {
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
