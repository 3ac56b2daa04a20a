// Usage events and error reports. Each has its own switch, both are off until
// the user ticks them, and every event passes the filter before a small own
// sender posts it to the configured endpoint. Failures here are swallowed:
// telemetry never breaks a view.
import { buildTarget, crashReportsSince } from '../../bridge/commands.gen';
import { services } from '../../bridge/config';
import { tokenMayGo } from '../../bridge/token-may-go';
import { onLlmComplete } from '../../bridge/events';
import { host } from '../../host';
import type { Unlisten } from '../../host/contract';
import { lastAiRequest } from '../../services/ai/generation';
import { on } from '../../services/page-events';
import { KEYS, kv, settings } from '../../services/settings';
import { filterOutgoing, type Outgoing, scrubText } from './filter';
import { randomId } from './ids';

export const launchId = randomId();

let now: () => number = Date.now;
let poster: (url: string, body: string) => Promise<void> = async (url, body) => {
  await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, keepalive: true, credentials: 'omit' });
};
/** Tests replace the clock and the sender. */
export function setAnalyticsTransport(t: { now?: () => number; post?: (url: string, body: string) => Promise<void> }): void {
  if (t.now) now = t.now;
  if (t.post) poster = t.post;
}

// --- switches ---------------------------------------------------------------------------

export function analyticsConfigured(): boolean {
  const s = services();
  return endpoint(s.analyticsUrl) !== null && s.analyticsKey !== '';
}
export const usageAllowed = () => analyticsConfigured() && settings.usageData();
export const reportsAllowed = () => analyticsConfigured() && settings.errorReports();

function endpoint(url: string): string | null {
  return tokenMayGo(url) ? new URL(url).href.replace(/\/$/, '') : null;
}

/** The service's host, named in the settings text. */
export function analyticsHost(): string {
  try { return new URL(services().analyticsUrl).host; } catch { return ''; }
}

// --- ids ----------------------------------------------------------------------------------

export function installId(): string {
  let id = kv().getItem(KEYS.installId);
  if (!id) {
    id = randomId(now);
    kv().setItem(KEYS.installId, id);
  }
  return id;
}

function userId(): string | null { return kv().getItem(KEYS.analyticsUserId) || null; }

// --- client -------------------------------------------------------------------------------

const registered: Record<string, unknown> = { app: 'sonvel-desktop', distribution: 'direct' };
let started: Promise<void> | null = null;

function platformOfPage(): string {
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  if (/Windows/.test(ua)) return 'windows';
  if (/Android/.test(ua)) return 'android';
  if (/iPhone|iPad/.test(ua)) return 'ios';
  if (/Mac OS X|Macintosh/.test(ua)) return 'macos';
  if (/Linux/.test(ua)) return 'linux';
  return 'unknown';
}

/** Registers the standing properties once; a failed start is forgotten so a later call retries. */
function start(): Promise<void> {
  if (!started) {
    started = (async () => {
      registered.app_version = await host().appVersion().catch(() => 'unknown');
      try {
        const t = await buildTarget<unknown>();
        if (!Array.isArray(t) || typeof t[0] !== 'string') throw new Error('no target');
        registered.platform = t[0];
        registered.arch = typeof t[1] === 'string' ? t[1] : 'unknown';
      } catch {
        registered.platform = platformOfPage();
        registered.arch = 'unknown';
      }
    })().catch((e) => { started = null; throw e; });
  }
  return started;
}

function baseProperties(): Record<string, unknown> {
  return {
    token: services().analyticsKey, $lib: 'sonvel-web', $lib_version: '1', $insert_id: randomId(now), $session_id: launchId,
    $os: platformOfPage(), $browser: 'webview', $device_type: 'Desktop',
  };
}

async function send(e: Outgoing): Promise<void> {
  try {
    if (!analyticsConfigured()) return;
    await start();
    const out = filterOutgoing(
      { event: e.event, properties: { ...baseProperties(), ...registered, ...e.properties } },
      { usage: usageAllowed(), reports: reportsAllowed(), launchId, installId: installId(), userId: userId() },
    );
    const url = endpoint(services().analyticsUrl);
    if (!out || !url) return;
    await poster(`${url}/capture/`, JSON.stringify({
      api_key: services().analyticsKey, event: out.event, properties: out.properties, timestamp: new Date(now()).toISOString(),
    }));
  } catch { /* dropped */ }
}

export function track(event: string, props: Record<string, unknown> = {}): void {
  if (!usageAllowed()) return;
  void send({ event, properties: props });
}

/** Sends the event only the first time it is sent from this computer. */
export function trackOnce(event: string, props: Record<string, unknown> = {}): void {
  if (!usageAllowed()) return;
  const key = KEYS.analyticsOncePrefix + event;
  if (kv().getItem(key) === '1') return;
  kv().setItem(key, '1');
  track(event, props);
}

export function registerProperty(name: string, value: unknown): void {
  registered[name] = value;
}

// --- recording stopwatch ---------------------------------------------------------------

let stopwatch: number | null = null;
export function startRecordingClock(): void { stopwatch = now(); }
export function readRecordingClock(): number {
  const t = stopwatch === null ? 0 : now() - stopwatch;
  stopwatch = null;
  return t;
}

// --- errors -------------------------------------------------------------------------------

export interface CaptureOptions { source?: string; name?: string; aiRoute?: string }

function framesOf(stack: string | undefined): Record<string, unknown>[] {
  if (!stack) return [];
  const frames: Record<string, unknown>[] = [];
  for (const line of stack.split('\n')) {
    const m = /^\s*at (?:(.*?) \()?(.*?):(\d+):(\d+)\)?$/.exec(line) ?? /^(.*?)@(.*?):(\d+):(\d+)$/.exec(line);
    if (!m) continue;
    frames.push({ platform: 'web:javascript', function: m[1] || '?', filename: m[2], abs_path: m[2], lineno: Number(m[3]), colno: Number(m[4]), in_app: true });
  }
  return frames.reverse();
}

export function captureError(error: unknown, opts: CaptureOptions = {}): void {
  if (!reportsAllowed()) return;
  const source = opts.source ?? 'handled';
  let name: string;
  let message: string;
  let stack: string | undefined;
  if (error instanceof Error) {
    name = opts.name ?? error.name;
    message = error.message;
    stack = error.stack;
  } else {
    name = opts.name ?? 'Error';
    message = scrubText(typeof error === 'string' ? error : (() => { try { return JSON.stringify(error); } catch { return String(error); } })());
  }
  const props: Record<string, unknown> = {
    $exception_list: [{
      type: name, value: message, mechanism: { handled: source === 'handled', type: 'generic' },
      stacktrace: { type: 'raw', frames: framesOf(stack) },
    }],
    $exception_level: 'error',
    source,
  };
  if (opts.aiRoute) props.ai_route = opts.aiRoute;
  void send({ event: '$exception', properties: props });
}

// --- identification --------------------------------------------------------------------

export interface SignedInUser { id: string; email: string | null }
let currentUser: SignedInUser | null = null;

function internalAddress(email: string | null): boolean {
  const domain = email?.split('@')[1]?.toLowerCase() ?? '';
  if (!domain) return false;
  return services().internalDomains.split(',').map((d) => d.trim().toLowerCase()).filter(Boolean).includes(domain);
}

/** Called on every sign-in change and when the usage switch changes. */
export function identify(user: SignedInUser | null = currentUser): void {
  currentUser = user;
  const store = kv();
  if (!user) {
    store.removeItem(KEYS.analyticsUserId);
    registerProperty('signed_in', false);
    if (store.getItem(KEYS.analyticsIdentified) !== null) {
      store.setItem(KEYS.installId, randomId(now));
      store.removeItem(KEYS.analyticsIdentified);
    }
    return;
  }
  store.setItem(KEYS.analyticsUserId, user.id);
  registerProperty('signed_in', true);
  if (usageAllowed() && store.getItem(KEYS.analyticsIdentified) !== user.id) {
    store.setItem(KEYS.analyticsIdentified, user.id);
    void send({ event: '$identify', properties: { $set: { is_internal: internalAddress(user.email) } } });
  }
}

// --- launch -------------------------------------------------------------------------------

let launched = false;

async function launch(): Promise<void> {
  if (launched || !usageAllowed()) return;
  launched = true;
  const version = await host().appVersion().catch(() => 'unknown');
  const store = kv();
  const previous = store.getItem(KEYS.analyticsLastVersion);
  store.setItem(KEYS.analyticsLastVersion, version);
  const firstRun = previous === null;
  if (firstRun) trackOnce('first_launch');
  const updated = previous !== null && previous !== version;
  track('app_opened', {
    first_run: firstRun, signed_in: currentUser !== null, updated, ...(updated ? { previous_version: previous } : {}),
  });
}

// --- crash lines ---------------------------------------------------------------------------

let forwarding: Promise<void> | null = null;

/** Sends backend crash lines newer than the cursor; the first opt-in only sets the cursor. */
export function forwardCrashLines(): Promise<void> {
  if (!forwarding) forwarding = sendCrashLines().finally(() => { forwarding = null; });
  return forwarding;
}

async function sendCrashLines(): Promise<void> {
  if (!reportsAllowed()) return;
  const store = kv();
  const raw = store.getItem(KEYS.crashCursor);
  if (raw === null) {
    store.setItem(KEYS.crashCursor, String(Math.floor(now() / 1000)));
    return;
  }
  let cursor = Number(raw);
  if (!Number.isFinite(cursor) || cursor < 0) cursor = 0;
  let entries: unknown;
  try { entries = await crashReportsSince({ after: Math.floor(cursor) }); } catch { return; }
  for (const e of Array.isArray(entries) ? entries : []) {
    if (!reportsAllowed()) break;
    const { ts, line } = (e ?? {}) as { ts?: unknown; line?: unknown };
    if (typeof line !== 'string') continue;
    const message = scrubText(line.replace(/^\[\d+\] panic: /, ''));
    const err = new Error(message);
    err.name = 'BackendPanic';
    err.stack = `BackendPanic: ${message}`;
    captureError(err, { source: 'backend_panic', name: 'BackendPanic' });
    if (typeof ts === 'number' && ts > cursor) cursor = ts;
  }
  store.setItem(KEYS.crashCursor, String(cursor));
}

// --- installation -------------------------------------------------------------------------

let downloads: Unlisten | null = null;
let downloadsPending = false;

function followDownloads(): void {
  if (!reportsAllowed()) {
    downloads?.();
    downloads = null;
    return;
  }
  if (downloads || downloadsPending) return;
  downloadsPending = true;
  onLlmComplete((p) => {
    if (!p || p.ok !== false) return;
    const error = typeof p.error === 'string' ? p.error : '';
    if (/cancel/i.test(error)) return;
    captureError(`${p.file}: ${error}`, { source: 'model_download', name: 'ModelDownloadError' });
  }).then((u) => {
    downloadsPending = false;
    if (reportsAllowed()) downloads = u; else u();
  }, () => { downloadsPending = false; });
}

const NOT_REPORTED = new Set(['AbortError', 'GenerationAbortError', 'NoAiError', 'QuotaError']);

let installed = false;

/** A failed AI call on this computer (local or on-device model) goes out as an error report. */
export function captureAiError(e: unknown): void {
  const route = lastAiRequest()?.route;
  if (route !== 'local' && route !== 'apple') return;
  const name = (e as { name?: unknown } | null)?.name;
  if (typeof name === 'string' && NOT_REPORTED.has(name)) return;
  captureError(e, { source: 'ai_generate', name: 'AiGenerateError', aiRoute: route });
}

/** Once at the start of the main page: the launch event and error capture. */
export function startAnalytics(): void {
  if (installed) return;
  installed = true;
  window.addEventListener('error', (ev) => captureError(ev.error ?? ev.message, { source: 'window_error' }));
  window.addEventListener('unhandledrejection', (ev) => captureError(ev.reason, { source: 'unhandled_rejection', name: 'UnhandledRejection' }));
  on('sonvel:usage-data-changed', () => { identify(); void launch(); });
  const reports = () => { followDownloads(); void forwardCrashLines(); };
  on('sonvel:error-reports-changed', reports);
  reports();
  void launch();
}
