// Build-time service settings (addresses of the outside services), with a
// setter for tests that serve fakes on 127.0.0.1.
export interface Services {
  webAppUrl: string;
  hostedUrl: string;
  hostedKey: string;
  analyticsUrl: string;
  bundleId: string;
}

declare const __SONVEL_SERVICES__: Partial<Services> | undefined;

const built: Partial<Services> = typeof __SONVEL_SERVICES__ !== 'undefined' ? __SONVEL_SERVICES__ : {};
let current: Services = {
  webAppUrl: built.webAppUrl ?? '',
  hostedUrl: built.hostedUrl ?? '',
  hostedKey: built.hostedKey ?? '',
  analyticsUrl: built.analyticsUrl ?? '',
  bundleId: built.bundleId || 'app.sonvel.desktop',
};

export function services(): Services { return current; }
export function overrideServices(patch: Partial<Services>): void { current = { ...current, ...patch }; }
