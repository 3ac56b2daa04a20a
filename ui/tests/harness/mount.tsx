// What the page-test harnesses share: the mock host installed as the page's
// host, the recorded analytics, and mounting one view at a time.
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { MockHost } from '../../src/host/mock';
import { setHost } from '../../src/host';
import { setTrackOnceSink, setTrackSink } from '../../src/services/track';

export function harness() {
  const mock = new MockHost('main');
  setHost(mock);
  const log: unknown[] = [];
  const tracked: [string, unknown][] = [];
  setTrackSink((e, p) => tracked.push([e, p ?? null]));
  setTrackOnceSink((e, p) => tracked.push([`once:${e}`, p ?? null]));
  let root: Root | null = null;
  return {
    mock, log, tracked,
    mount(node: React.ReactNode) {
      root?.unmount();
      root = createRoot(document.getElementById('root')!);
      flushSync(() => root!.render(node));
    },
    unmount() { root?.unmount(); root = null; },
  };
}
