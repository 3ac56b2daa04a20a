// Page-test harness of the whole main window over a mock host, with the
// outside services pointed at fakes on this page's own origin. The test
// scripts the mock, then starts the window through window.__app.
import '../../src/shell/styles.css';
import '../../src/shell/fonts.css';
import { MockHost } from '../../src/host/mock';
import { setHost } from '../../src/host';
import { overrideServices, type Services } from '../../src/bridge/config';
import { startMainWindow } from '../../src/pages/main-window';

const mock = new MockHost('main');
setHost(mock);

/** Answers a command only when the test releases it. */
const held = new Map<string, ((v: unknown) => void)[]>();
function hold(cmd: string) {
  mock.handle(cmd, () => new Promise((r) => { held.set(cmd, [...(held.get(cmd) ?? []), r]); }));
}
function release(cmd: string, value: unknown): boolean {
  const list = held.get(cmd) ?? [];
  const next = list.shift();
  if (!next) return false;
  next(value);
  return true;
}

const app = {
  mock, hold, release,
  pending: (cmd: string) => held.get(cmd)?.length ?? 0,
  start(services: Partial<Services> = {}) {
    const fake = `${location.origin}/fake`;
    overrideServices({
      webAppUrl: `${fake}/web`, hostedUrl: `${fake}/hosted`, hostedKey: 'publishable-test-key', analyticsUrl: `${fake}/analytics`,
      analyticsKey: 'phc_test', videoUrl: `${fake}/videos`, privacyUrl: `${fake}/web/privacy`, updatePubkey: 'test-update-key',
      ...services,
    });
    startMainWindow(document.getElementById('root')!);
  },
};

declare global { interface Window { __app: typeof app } }
window.__app = app;
