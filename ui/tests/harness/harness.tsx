// Page-test harness: the real bridge, settings and AI modules over a mock
// host, reachable from the test through window.__harness.
import '../../src/shell/styles.css';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { MockHost } from '../../src/host/mock';
import { setHost } from '../../src/host';
import * as commands from '../../src/bridge/commands.gen';
import * as events from '../../src/bridge/events';
import { useHostEvent } from '../../src/bridge/use-host-event';
import * as format from '../../src/bridge/format';
import { errorText } from '../../src/bridge/invoke';
import * as settings from '../../src/services/settings';
import * as generation from '../../src/services/ai/generation';
import * as errors from '../../src/services/ai/errors';
import { overrideServices } from '../../src/bridge/config';
import { CloudConsentPrompt } from '../../src/features/settings/CloudConsentPrompt';
import { Markdown } from '../../src/components/Markdown';
import { SearchView } from '../../src/features/library/SearchView';
import { initialShell } from '../../src/shell/nav';
import type { LibraryProps, ShellActions } from '../../src/shell/slots';

const mock = new MockHost('main');
setHost(mock);
overrideServices({ webAppUrl: location.origin });

const received: unknown[] = [];
let listenerRoot: Root | null = null;

function Listener() {
  useHostEvent(events.onRecordingStatus, (p) => received.push(p));
  return <div id="listener">listening</div>;
}

const harness = {
  mock, commands, events, format, errorText, settings, ai: generation, errors, received,
  mountListener() {
    listenerRoot = createRoot(document.getElementById('listener-root')!);
    flushSync(() => listenerRoot!.render(<Listener />));
  },
  unmountListener() { listenerRoot?.unmount(); listenerRoot = null; },
  /** Shows the search view alone; returns the ids it asked to open. */
  mountSearch() {
    const opened: string[] = [];
    const actions = new Proxy({}, {
      get: (_t, name) => (name === 'openMeeting' ? (id: string) => opened.push(id) : () => {}),
    }) as ShellActions;
    const props: LibraryProps = {
      state: initialShell, projects: [], reviewCount: 0, sharedFolderIds: new Set(), signedIn: false, actions,
    };
    const root = createRoot(document.getElementById('view-root')!);
    flushSync(() => root.render(<div style={{ height: 600 }}><SearchView {...props} /></div>));
    return opened;
  },
  renderMarkdown(text: string) {
    const seeks: number[] = [];
    const root = createRoot(document.getElementById('md-root')!);
    flushSync(() => root.render(<Markdown text={text} onSeek={(ms) => seeks.push(ms)} />));
    return seeks;
  },
  /** Runs an async step and returns its value or the rejection as {error, name, text}. */
  async settle(fn: () => Promise<unknown>) {
    try {
      return { ok: true, value: await fn() };
    } catch (e) {
      const err = e as { name?: string; message?: string; reason?: string; used?: number; quota?: number };
      return { ok: false, error: typeof e === 'string' ? e : null, name: err?.name ?? null, text: errorText(e),
        reason: err?.reason ?? null, used: err?.used ?? null, quota: err?.quota ?? null };
    }
  },
};

declare global { interface Window { __harness: typeof harness } }
window.__harness = harness;

const app = createRoot(document.getElementById('root')!);
app.render(
  <>
    <CloudConsentPrompt />
    <div id="listener-root" />
    <div id="md-root" />
    <div id="view-root" />
  </>,
);
