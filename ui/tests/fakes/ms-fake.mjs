// A stand-in for the work-account identity service and calendar API on
// 127.0.0.1: authorization redirect with state, PKCE S256 code exchange and
// refresh, a paged calendar, online meetings with transcripts as VTT. Any
// request can be made to answer 401, 429 with Retry-After, 500, malformed
// JSON, a cut body or nothing at all.
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';

const b64url = (buf) => buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

export async function startMsFake({ pageSize = 2 } = {}) {
  const state = {
    requests: [], // { method, path, auth }
    events: [], // calendar events
    meetings: new Map(), // joinUrl -> { id, transcripts: [{ id, createdDateTime, vtt }] }
    profile: { displayName: 'Ana Lopez', mail: 'ana@contoso.example', userPrincipalName: 'ana@contoso.example' },
    codes: new Map(), // code -> { challenge, redirect }
    refresh: new Set(),
    access: new Set(),
    faults: [], // { match: RegExp, kind, retryAfter, times }
    foreignNextLink: null,
    refreshExpired: false,
    tokenCalls: [],
    pageSize,
  };
  let n = 0;
  const issue = () => {
    n += 1;
    const access = `at-${n}`;
    const refresh = `rt-${n}`;
    state.access.add(access);
    state.refresh.add(refresh);
    return { access_token: access, refresh_token: refresh, expires_in: 3600, token_type: 'Bearer' };
  };

  const send = (res, status, body, headers = {}) => {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': typeof body === 'string' ? 'text/plain' : 'application/json', ...headers });
    res.end(text);
  };

  const fault = (path, res) => {
    const i = state.faults.findIndex((f) => f.match.test(path));
    if (i < 0) return false;
    const f = state.faults[i];
    if (--f.times <= 0) state.faults.splice(i, 1);
    if (f.kind === 'stall') return true;
    if (f.kind === 401) send(res, 401, { error: { code: 'InvalidAuthenticationToken', message: 'expired' } });
    else if (f.kind === 429) send(res, 429, { error: { code: 'TooManyRequests', message: 'slow down' } }, f.retryAfter !== undefined ? { 'Retry-After': String(f.retryAfter) } : {});
    else if (f.kind === 500) send(res, 500, { error: { code: 'generalException', message: 'boom' } });
    else if (f.kind === 403) send(res, 403, { error: { code: 'Forbidden', message: 'no', innerError: { code: f.code ?? 'Forbidden' } } });
    else if (f.kind === 'malformed') { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"value": [ {"id": '); }
    else if (f.kind === 'cut') {
      res.writeHead(200, { 'Content-Type': 'text/vtt', 'Content-Length': '5000' });
      res.write('WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v Ana>Hel');
      setTimeout(() => res.socket?.destroy(), 20);
    }
    return true;
  };

  const token = async (req, res) => {
    let raw = '';
    for await (const c of req) raw += c;
    const form = new URLSearchParams(raw);
    state.tokenCalls.push(Object.fromEntries(form));
    const grant = form.get('grant_type');
    if (grant === 'authorization_code') {
      const c = state.codes.get(form.get('code'));
      if (!c || c.redirect !== form.get('redirect_uri')) return send(res, 400, { error: 'invalid_grant', error_description: 'AADSTS70000: bad code' });
      const challenge = b64url(createHash('sha256').update(form.get('code_verifier') ?? '').digest());
      if (challenge !== c.challenge) return send(res, 400, { error: 'invalid_grant', error_description: 'AADSTS501481: The Code_Verifier does not match the code_challenge.' });
      state.codes.delete(form.get('code'));
      return send(res, 200, issue());
    }
    if (grant === 'refresh_token') {
      if (state.refreshExpired || !state.refresh.has(form.get('refresh_token'))) {
        return send(res, 400, { error: 'invalid_grant', error_description: 'AADSTS700082: The refresh token has expired due to inactivity.' });
      }
      return send(res, 200, issue());
    }
    return send(res, 400, { error: 'unsupported_grant_type' });
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    state.requests.push({ method: req.method, path: path + url.search, auth: req.headers.authorization ?? null, accept: req.headers.accept ?? null });
    if (fault(path + url.search, res)) return;
    if (path.endsWith('/oauth2/v2.0/authorize')) {
      const code = b64url(randomBytes(12));
      const redirect = url.searchParams.get('redirect_uri');
      state.codes.set(code, { challenge: url.searchParams.get('code_challenge'), redirect });
      state.lastAuthorize = Object.fromEntries(url.searchParams);
      const to = new URL(redirect);
      to.searchParams.set('code', code);
      to.searchParams.set('state', state.overrideState ?? url.searchParams.get('state'));
      res.writeHead(302, { Location: to.href });
      return res.end();
    }
    if (path.endsWith('/oauth2/v2.0/token') && req.method === 'POST') return token(req, res);
    const bearer = (req.headers.authorization ?? '').replace(/^Bearer /, '');
    if (!state.access.has(bearer)) return send(res, 401, { error: { code: 'InvalidAuthenticationToken', message: 'no token' } });
    if (path === '/v1.0/me') return send(res, 200, state.profile);
    if (path === '/v1.0/me/calendarView') {
      const skip = Number(url.searchParams.get('$skip') ?? 0);
      const page = state.events.slice(skip, skip + state.pageSize);
      const body = { value: page };
      if (skip + state.pageSize < state.events.length) {
        const next = new URL(`${base}${path}`);
        for (const [k, v] of url.searchParams) next.searchParams.set(k, v);
        next.searchParams.set('$skip', String(skip + state.pageSize));
        body['@odata.nextLink'] = state.foreignNextLink && skip === 0 ? state.foreignNextLink : next.href;
      }
      return send(res, 200, body);
    }
    if (path === '/v1.0/me/onlineMeetings') {
      const m = /^JoinWebUrl eq '(.*)'$/.exec(url.searchParams.get('$filter') ?? '');
      const joinUrl = m ? m[1].replace(/''/g, "'") : null;
      const found = joinUrl && state.meetings.get(joinUrl);
      return send(res, 200, { value: found ? [{ id: found.id, joinWebUrl: joinUrl }] : [] });
    }
    const t = /^\/v1\.0\/me\/onlineMeetings\/([^/]+)\/transcripts(?:\/([^/]+)\/content)?$/.exec(path);
    if (t) {
      const meeting = [...state.meetings.values()].find((m) => m.id === decodeURIComponent(t[1]));
      if (!meeting) return send(res, 404, { error: { code: 'NotFound', message: 'no meeting' } });
      if (!t[2]) return send(res, 200, { value: meeting.transcripts.map(({ id, createdDateTime }) => ({ id, createdDateTime })) });
      const tr = meeting.transcripts.find((x) => x.id === decodeURIComponent(t[2]));
      if (!tr) return send(res, 404, { error: { code: 'NotFound', message: 'no transcript' } });
      res.writeHead(200, { 'Content-Type': 'text/vtt' });
      return res.end(tr.vtt);
    }
    send(res, 404, { error: { code: 'NotFound', message: path } });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    authority: `${base}/organizations`,
    graphUrl: `${base}/v1.0`,
    state,
    /** The next `times` requests whose path matches answer this way. */
    fail(match, kind, extra = {}) { state.faults.push({ match, kind, times: extra.times ?? 1, ...extra }); },
    /** What a browser does with the authorization address: follow it to the redirect and return that address. */
    async authorize(url) {
      const res = await fetch(url, { redirect: 'manual' });
      return res.headers.get('location');
    },
    graphRequests() { return state.requests.filter((r) => r.path.startsWith('/v1.0')); },
    close() { server.closeAllConnections?.(); return new Promise((r) => server.close(r)); },
  };
}
