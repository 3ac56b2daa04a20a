// A stand-in for the maker's web app on 127.0.0.1: connectors, sends, the
// proposed-actions pack and AI-content reports. Every call is recorded; a
// queued trouble makes the next call to a path answer 401, 429, 500,
// malformed JSON, a cut body, or nothing at all.
import { createServer } from 'node:http';

export const FAKE_TOKEN = 'token-web-1';

/** Time limit for a client call: short when the fake stalls, roomy otherwise so a busy machine is no failure. */
export const limitFor = (trouble) => (trouble.stall ? 200 : 5000);

/**
 * Troubles for `fail(path, trouble)`: { status, body, headers } answers as
 * given; { raw } sends the text as the body; { cut } sends half of a JSON
 * body and drops the connection; { stall: true } never answers.
 */
export function webAppState() {
  return { calls: [], providers: [], sentPacks: new Map(), troubles: new Map(), held: new Set() };
}

/** The fake's handler, for a server of its own or a route under `prefix` of the page-test server. */
export function webAppRoute(state, prefix = '') {
  const json = (res, status, body, headers = {}) => {
    res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
    res.end(JSON.stringify(body));
  };
  return (req, res, raw, url) => {
    // A caller that gave up (a stall it timed out on) must not use up the next call's trouble.
    if (res.destroyed || req.socket?.destroyed) return;
    const path = url.pathname.slice(prefix.length);
    let body = null;
    try { body = raw ? JSON.parse(raw) : null; } catch { body = { unreadable: raw }; }
    state.calls.push({ method: req.method, path, body, auth: req.headers.authorization ?? null, type: req.headers['content-type'] ?? null });
    const trouble = state.troubles.get(path)?.shift();
    if (trouble) {
      if (trouble.stall) { state.held.add(res); return; }
      if (trouble.cut) {
        res.writeHead(trouble.status ?? 200, { 'Content-Type': 'application/json', 'Content-Length': '200' });
        res.write('{"error":"half of a');
        setTimeout(() => res.destroy(), 10);
        return;
      }
      if (trouble.raw !== undefined) {
        res.writeHead(trouble.status ?? 200, { 'Content-Type': 'application/json' });
        res.end(trouble.raw);
        return;
      }
      json(res, trouble.status, trouble.body ?? {}, trouble.headers);
      return;
    }
    const signedIn = req.headers.authorization === `Bearer ${FAKE_TOKEN}`;
    if (path === '/api/ai/report' && req.method === 'POST') return json(res, 200, { ok: true });
    if (!signedIn) return json(res, 401, { error: 'Not signed in.' });
    if (path === '/api/connectors' && req.method === 'GET') return json(res, 200, { providers: state.providers });
    if (req.method !== 'POST') return json(res, 404, { error: 'Not found.' });
    switch (path) {
      case '/api/crm/push': return json(res, 200, { ok: true });
      case '/api/crm/leadflow': return json(res, 200, { kind: 'lead', name: 'Ada Lovelace', existed: body?.meetingId === 'm-known', todosMessage: '2 to-dos added.' });
      case '/api/delivery/push': return json(res, 200, { todosMessage: '3 tickets created.' });
      case '/api/insights/push': return json(res, 200, {});
      case '/api/actions-pack/send': {
        const before = state.sentPacks.get(body?.meetingId);
        if (before && body?.resend !== true) return json(res, 409, { error: 'already sent', pushedAt: before });
        const at = new Date(Date.UTC(2026, 11, 17, 9, state.sentPacks.size)).toISOString();
        state.sentPacks.set(body?.meetingId, at);
        return json(res, 200, { pushedAt: at });
      }
      default: return json(res, 404, { error: 'Not found.' });
    }
  };
}

/** Queues a trouble for the next call to `path`. */
export function failNext(state, path, trouble) {
  if (!state.troubles.has(path)) state.troubles.set(path, []);
  state.troubles.get(path).push(trouble);
}

export function resetWebApp(state) {
  for (const r of state.held) r.destroy();
  Object.assign(state, webAppState());
}

export async function startWebApp() {
  const state = webAppState();
  const route = webAppRoute(state);
  const server = createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', () => route(req, res, raw, new URL(req.url, 'http://127.0.0.1')));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    state,
    fail: (path, trouble) => failNext(state, path, trouble),
    reset: () => resetWebApp(state),
    async close() {
      resetWebApp(state);
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
