// Shared setup of the main-window tests over the whole app: the harness page
// with the mock host, and fakes on the same origin for the usage and error
// report endpoint, the hosted sign-in service and the web app.
import { join } from 'node:path';
import { OUT, launch, startServer, watchErrors } from './support.mjs';

export const BASE_ANSWERS = {
  list_projects: [], list_meetings: [], list_meetings_in: [], list_tags: [], list_meeting_tags: [], secret_get: null,
  secret_set: null, secret_delete: null, list_action_items: [], autosort_stats: { review: 0 }, set_detection_enabled: null,
  get_notification_prefs: null, set_notification_prefs: null, set_tray_agenda: null, search_meetings: [],
  build_target: ['linux', 'x86_64'], crash_reports_since: [], get_save_folder: '/home/me/Sonvel', list_asr_engines: [],
  app_icon_status: { supported: false, active: 'default' }, local_llm_status: [], model_download_status: [], apple_llm_status: { available: false },
  get_workspace_card: '', get_dictionary: '', preview_dictionary: 0, list_speakers: [], get_close_to_tray: true,
  list_local_models: { models: [], total_bytes: 0, dir: '/models' }, is_recording: false,
};

/** The hosted sign-in service: one account, a sign-up code, a single sign-on token. */
export function hostedFake() {
  const state = { accounts: new Map([['me@corp.example', 'right-password']]), unconfirmed: new Set(), codes: new Map(), calls: [] };
  const user = (email) => ({ id: `user-${email}`, email, identities: [{ provider: 'email' }], user_metadata: {} });
  const session = (email) => ({ access_token: `access-${email}`, refresh_token: `refresh-${email}`, expires_in: 3600, user: user(email) });
  const send = (res, status, body) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(body)); };
  const route = (req, res, body, url) => {
    const path = url.pathname.replace(/^\/fake\/hosted/, '') + url.search;
    const b = body ? JSON.parse(body) : {};
    state.calls.push({ path, body: b, auth: req.headers.authorization ?? null, apikey: req.headers.apikey ?? null });
    if (path.startsWith('/auth/v1/token?grant_type=password')) {
      if (state.accounts.get(b.email) !== b.password) return send(res, 400, { error_code: 'invalid_credentials', msg: 'Invalid login credentials' });
      if (state.unconfirmed.has(b.email)) return send(res, 400, { error_code: 'email_not_confirmed', msg: 'Email not confirmed' });
      return send(res, 200, session(b.email));
    }
    if (path === '/auth/v1/signup') {
      if (state.accounts.has(b.email)) return send(res, 200, { ...user(b.email), identities: [] });
      state.accounts.set(b.email, b.password);
      state.unconfirmed.add(b.email);
      state.codes.set(b.email, '123456');
      return send(res, 200, user(b.email));
    }
    if (path === '/auth/v1/verify') {
      if (b.type === 'signup' && state.codes.get(b.email) === b.token) { state.unconfirmed.delete(b.email); return send(res, 200, session(b.email)); }
      if (b.type === 'magiclink' && b.token_hash === 'hash-ok') return send(res, 200, session('sso@corp.example'));
      return send(res, 403, { error_code: 'otp_expired', msg: 'Token has expired or is invalid' });
    }
    if (path === '/auth/v1/user') {
      const token = (req.headers.authorization ?? '').replace(/^Bearer /, '');
      if (!token.startsWith('access-')) return send(res, 401, { msg: 'bad token' });
      return send(res, 200, user(token.slice(7)));
    }
    if (path === '/auth/v1/resend' || path.startsWith('/auth/v1/recover')) return send(res, 200, {});
    if (path === '/auth/v1/logout') { res.writeHead(204); return res.end(); }
    if (path === '/rest/v1/rpc/same_domain_profiles') return send(res, 200, [{ display_name: 'Ana', email: 'ana@corp.example' }]);
    return send(res, 404, { msg: 'not here' });
  };
  return { state, route };
}

/** The web app: the single sign-on exchange and account deletion. */
export function webFake() {
  const state = { calls: [], exchange: { status: 200, body: { token_hash: 'hash-ok', type: 'magiclink' } }, deletion: { status: 200, body: {} } };
  const route = (req, res, body, url) => {
    const path = url.pathname.replace(/^\/fake\/web/, '');
    state.calls.push({ path, body: body ? JSON.parse(body) : null, auth: req.headers.authorization ?? null });
    const answer = path === '/api/auth/zelk-id/desktop/exchange' ? state.exchange : path === '/api/account/delete' ? state.deletion : { status: 404, body: {} };
    res.writeHead(answer.status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(answer.body));
  };
  return { state, route };
}

export async function startAppHarness() {
  const srv = await startServer(join(OUT, 'test-dist'));
  const browser = await launch();
  const received = [];
  srv.host.routes.set('/fake/analytics/', (req, res, body) => {
    received.push(JSON.parse(body));
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"status":1}');
  });
  const hosted = hostedFake();
  const web = webFake();
  srv.host.routes.set('/fake/hosted/', hosted.route);
  srv.host.routes.set('/fake/web/', web.route);
  return { srv, browser, received, hosted, web, close: async () => { await browser.close(); await srv.close(); } };
}

/**
 * A fresh page with the whole main window. `answers` script the mock host
 * with values, `handlers` with node functions of the arguments; `storage` is
 * local storage before start.
 */
export async function openApp(h, { answers = {}, handlers = {}, storage = { 'sonvel.onboarded': 'true' }, services = {}, init, clock, viewport } = {}) {
  h.received.length = 0;
  h.hosted.state.calls.length = 0;
  Object.assign(h.web.state, webFake().state);
  const context = await h.browser.newContext({ viewport: viewport ?? { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (clock) await page.clock.install({ time: clock });
  await page.addInitScript((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage);
  if (init) await page.addInitScript(init);
  // Refusals the fake services were told to give are not page errors.
  const seen = watchErrors(page);
  const errors = { get list() { return seen.filter((e) => !/^[45]\d\d .*\/fake\//.test(e)); } };
  const outside = [];
  page.on('request', (r) => { if (!r.url().startsWith(h.srv.base) && !r.url().startsWith('data:')) outside.push(r.url()); });
  await page.goto(`${h.srv.base}/tests/harness/app.html`);
  await page.waitForFunction(() => window.__app !== undefined);
  // Handlers run in node: the page's policy allows no script made from text.
  for (const [k, fn] of Object.entries(handlers)) await page.exposeFunction(`__handle_${k}`, fn);
  await page.evaluate(({ answers, names }) => {
    for (const [k, v] of Object.entries(answers)) window.__app.mock.answer(k, v);
    for (const k of names) window.__app.mock.handle(k, (args) => window[`__handle_${k}`](args));
  }, { answers: { ...BASE_ANSWERS, ...answers }, names: Object.keys(handlers) });
  await page.evaluate((s) => window.__app.start(s), services);
  return { page, context, errors, outside };
}

export const callsOf = (page, cmd) => page.evaluate((c) => window.__app.mock.callsOf(c), cmd);

export async function until(fn, what, tries = 150) {
  for (let i = 0; i < tries; i++) { if (await fn()) return; await new Promise((r) => setTimeout(r, 30)); }
  throw new Error(`timed out: ${what}`);
}
