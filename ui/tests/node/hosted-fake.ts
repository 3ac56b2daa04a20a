// A stand-in hosted backend on 127.0.0.1: sign-in tokens, tables with owned
// rows and row-level refusals ("42501"), the sharing procedures and image
// storage. Any request can be made to fail: 401, 429 with Retry-After, 500,
// malformed JSON, a stream cut short, or a stall.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

type Row = Record<string, unknown>;
export type Fault = '401' | '429' | '500' | 'malformed' | 'cut' | 'stall';

const KEYS: Record<string, string[]> = {
  projects: ['id'], meetings: ['id'], meeting_note_entries: ['id'], tags: ['id'], meeting_tags: ['meeting_id', 'tag_id'],
  automations: ['tag_id'], automation_runs: ['meeting_id', 'tag_id', 'action'], action_items: ['id'], task_stages: ['owner_id'],
  memberships: ['project_id', 'user_id'], profiles: ['id'], notifications: [],
};
/** The column that says whose a row is. */
const OWNER: Record<string, string> = { meeting_note_entries: 'author_id', notifications: 'actor_id', profiles: 'id' };

const USING = (table: string) => `new row violates row-level security policy (USING expression) for table "${table}"`;
const CHECK = (table: string) => `new row violates row-level security policy for table "${table}"`;

export interface FakeUser { id: string; email: string; name: string; token: string; refresh: string }

export class HostedFake {
  readonly tables = new Map<string, Row[]>(Object.keys(KEYS).map((t) => [t, []]));
  readonly objects = new Map<string, { type: string; data: Buffer }>();
  readonly users = new Map<string, FakeUser>();
  readonly requests: { method: string; path: string; user: string | null; headers: IncomingMessage['headers'] }[] = [];
  /** Writes to another account's row go through (to prove the client itself refuses). */
  allowForeignWrites = false;
  private faults: { match: (method: string, path: string) => boolean; kind: Fault; retryAfter?: number; left: number }[] = [];
  private stalled: ServerResponse[] = [];
  private server: Server | null = null;
  url = '';

  async start(): Promise<string> {
    this.server = createServer((req, res) => { void this.handle(req, res); });
    await new Promise<void>((r) => this.server!.listen(0, '127.0.0.1', r));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this.url;
  }

  async stop(): Promise<void> {
    for (const r of this.stalled) r.destroy();
    this.server?.closeAllConnections();
    await new Promise((r) => this.server?.close(r));
  }

  addUser(id: string, email: string, name = ''): FakeUser {
    const u = { id, email, name, token: `tok-${id}-1`, refresh: `ref-${id}-1` };
    this.users.set(id, u);
    this.rows('profiles').push({ id, email, display_name: name || null });
    return u;
  }

  /** The access token stops working; the refresh token too when `refresh` is set. */
  expire(id: string, refresh = false): void {
    const u = this.users.get(id)!;
    u.token = `${u.token}x`;
    if (refresh) u.refresh = `${u.refresh}x`;
  }

  fail(kind: Fault, match: (method: string, path: string) => boolean = () => true, times = 1, retryAfter = 1): void {
    this.faults.push({ match, kind, left: times, retryAfter });
  }

  rows(table: string): Row[] { return this.tables.get(table)!; }
  member(projectId: unknown, uid: string): string | null {
    const m = this.rows('memberships').find((r) => r.project_id === projectId && r.user_id === uid);
    return m ? String(m.role) : null;
  }

  private visible(table: string, r: Row, uid: string): boolean {
    if (table === 'profiles') return true;
    if (table === 'projects') return r.owner_id === uid || this.member(r.id, uid) !== null;
    if (table === 'meetings') return r.owner_id === uid || (r.project_id != null && this.member(r.project_id, uid) !== null);
    if (table === 'memberships') {
      const p = this.rows('projects').find((x) => x.id === r.project_id);
      return r.user_id === uid || p?.owner_id === uid || this.member(r.project_id, uid) !== null;
    }
    if (table === 'notifications') return r.recipient_id === uid || r.actor_id === uid || (r.recipient_id == null && this.member(r.project_id, uid) !== null);
    if (table === 'meeting_note_entries') {
      const m = this.rows('meetings').find((x) => x.id === r.meeting_id);
      return r.author_id === uid || (!!m && this.visible('meetings', m, uid));
    }
    if (table === 'action_items' && r.assignee_uid === uid) return true;
    return r[OWNER[table] ?? 'owner_id'] === uid;
  }

  private send(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}) {
    res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
    res.end(body === undefined ? '' : JSON.stringify(body));
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    this.serve(req, res, Buffer.concat(chunks), new URL(req.url ?? '/', this.url));
  }

  /** For a page test's own server: requests under `prefix` on its origin reach this fake. */
  route(prefix: string) {
    return (req: IncomingMessage, res: ServerResponse, body: string | null, url: URL) => {
      const inner = new URL(url.pathname.slice(prefix.length) + url.search, 'http://127.0.0.1');
      this.serve(req, res, Buffer.from(body ?? ''), inner);
    };
  }

  private serve(req: IncomingMessage, res: ServerResponse, raw: Buffer, url: URL): void {
    const method = req.method ?? 'GET';
    const token = String(req.headers.authorization ?? '').replace(/^Bearer /, '');
    const user = [...this.users.values()].find((u) => u.token === token) ?? null;
    this.requests.push({ method, path: url.pathname, user: user?.id ?? null, headers: req.headers });

    const fault = this.faults.find((f) => f.left > 0 && f.match(method, url.pathname));
    if (fault) {
      fault.left--;
      switch (fault.kind) {
        case '401': return this.send(res, 401, { code: 'PGRST301', message: 'JWT expired' });
        case '429': return this.send(res, 429, { message: 'Too many requests' }, { 'Retry-After': String(fault.retryAfter) });
        case '500': return this.send(res, 500, { message: 'Internal server error' });
        case 'malformed':
          res.writeHead(200, { 'Content-Type': 'application/json' });
          return void res.end('[{"id": "m1", "title": ');
        case 'cut':
          res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '4096' });
          res.write('[{"id":"m1","title":"Half');
          return void setTimeout(() => res.destroy(), 20);
        case 'stall': this.stalled.push(res); return;
      }
    }

    if (url.pathname === '/auth/v1/token') {
      const body = JSON.parse(raw.toString() || '{}');
      const u = [...this.users.values()].find((x) => x.refresh === body.refresh_token);
      if (!u) return this.send(res, 400, { error_code: 'refresh_token_not_found', msg: 'Invalid Refresh Token: Refresh Token Not Found' });
      const n = Number(u.token.split('-').pop()!.replace(/x/g, '')) + 1;
      u.token = `tok-${u.id}-${n}`;
      u.refresh = `ref-${u.id}-${n}`;
      return this.send(res, 200, { access_token: u.token, refresh_token: u.refresh, expires_in: 3600, user: { id: u.id, email: u.email } });
    }
    if (!user) return this.send(res, 401, { code: 'PGRST301', message: 'JWT expired' });
    const uid = user.id;

    if (url.pathname.startsWith('/storage/v1/object/')) return this.storage(method, url, raw, req, res, uid);
    const rpc = /^\/rest\/v1\/rpc\/(\w+)$/.exec(url.pathname);
    if (rpc) return this.rpc(rpc[1], JSON.parse(raw.toString() || '{}'), res, uid);
    const t = /^\/rest\/v1\/(\w+)$/.exec(url.pathname);
    if (!t || !this.tables.has(t[1])) return this.send(res, 404, { message: 'not found' });
    const table = t[1];
    const filters = [...url.searchParams].filter(([k]) => !['select', 'order', 'limit', 'on_conflict'].includes(k));
    const matches = (r: Row) => filters.every(([col, f]) => {
      const v = r[col];
      if (f === 'is.null') return v == null;
      if (f.startsWith('eq.')) return String(v) === f.slice(3);
      if (f.startsWith('neq.')) return String(v) !== f.slice(4);
      if (f.startsWith('in.(')) return JSON.parse(`[${f.slice(4, -1)}]`).includes(v);
      return false;
    });
    const rows = this.rows(table);

    if (method === 'GET') {
      let out = rows.filter((r) => this.visible(table, r, uid) && matches(r));
      const order = url.searchParams.get('order');
      if (order) {
        const [col, dir] = order.split('.');
        out = [...out].sort((a, b) => (String(a[col]) < String(b[col]) ? -1 : String(a[col]) > String(b[col]) ? 1 : 0) * (dir === 'desc' ? -1 : 1));
      }
      const limit = url.searchParams.get('limit');
      if (limit) out = out.slice(0, Number(limit));
      const cols = url.searchParams.get('select');
      if (cols && cols !== '*') out = out.map((r) => Object.fromEntries(cols.split(',').map((c) => [c, r[c] ?? null])));
      return this.send(res, 200, out);
    }
    const ownerCol = OWNER[table] ?? 'owner_id';
    const mayWrite = (r: Row) => this.allowForeignWrites || r[ownerCol] === undefined || r[ownerCol] === uid
      || (table === 'meetings' && ['editor', 'admin'].includes(this.member(r.project_id, uid) ?? ''))
      || (table === 'action_items' && method === 'PATCH' && r.assignee_uid === uid);
    if (method === 'POST') {
      const body = JSON.parse(raw.toString() || '[]') as Row[];
      const keys = (url.searchParams.get('on_conflict') ?? KEYS[table].join(',')).split(',').filter(Boolean);
      const prefer = String(req.headers.prefer ?? '');
      const written: Row[] = [];
      for (const row of body) {
        if (row[ownerCol] !== undefined && row[ownerCol] !== uid && !this.allowForeignWrites) {
          return this.send(res, 403, { code: '42501', message: CHECK(table) });
        }
        const existing = keys.length > 0 ? rows.find((r) => keys.every((k) => r[k] === row[k])) : undefined;
        if (existing) {
          if (prefer.includes('ignore-duplicates')) continue;
          if (!prefer.includes('merge-duplicates')) return this.send(res, 409, { code: '23505', message: 'duplicate key value violates unique constraint' });
          if (!mayWrite(existing)) return this.send(res, 403, { code: '42501', message: USING(table) });
          Object.assign(existing, row);
          written.push(existing);
        } else {
          rows.push({ ...row });
          written.push(row);
        }
      }
      return this.send(res, 201, prefer.includes('return=representation') ? written : undefined);
    }
    if (method === 'PATCH') {
      const patch = JSON.parse(raw.toString() || '{}') as Row;
      const hit = rows.filter((r) => this.visible(table, r, uid) && matches(r) && mayWrite(r));
      for (const r of hit) Object.assign(r, patch);
      return this.send(res, 200, hit);
    }
    if (method === 'DELETE') {
      const keep = rows.filter((r) => !(this.visible(table, r, uid) && matches(r) && r[ownerCol] === uid));
      rows.splice(0, rows.length, ...keep);
      return this.send(res, 204, undefined);
    }
    return this.send(res, 405, { message: 'method' });
  }

  private rpc(name: string, a: Row, res: ServerResponse, uid: string): void {
    const project = this.rows('projects').find((p) => p.id === (a.p_project ?? ''));
    const canManage = project && (project.owner_id === uid || this.member(project.id, uid) === 'admin');
    const members = this.rows('memberships');
    switch (name) {
      case 'invite_member': {
        if (!canManage) return this.send(res, 403, { code: '42501', message: 'permission denied for project' });
        const invitee = [...this.users.values()].find((u) => u.email.toLowerCase() === String(a.p_email).toLowerCase());
        if (!invitee) return this.send(res, 400, { code: 'P0001', message: 'No Sonvel account uses that email address.' });
        const had = members.find((m) => m.project_id === project.id && m.user_id === invitee.id);
        if (had) had.role = a.p_role;
        else members.push({ project_id: project.id, user_id: invitee.id, role: a.p_role });
        if (!members.some((m) => m.project_id === project.id && m.user_id === uid)) members.push({ project_id: project.id, user_id: uid, role: 'admin' });
        return this.send(res, 200, null);
      }
      case 'update_member': {
        if (!canManage) return this.send(res, 403, { code: '42501', message: 'permission denied for project' });
        const m = members.find((x) => x.project_id === project.id && x.user_id === a.p_user);
        if (m) m.role = a.p_role;
        return this.send(res, 200, null);
      }
      case 'remove_member': {
        if (!canManage && a.p_user !== uid) return this.send(res, 403, { code: '42501', message: 'permission denied for project' });
        const i = members.findIndex((x) => x.project_id === a.p_project && x.user_id === a.p_user);
        if (i >= 0) members.splice(i, 1);
        return this.send(res, 200, null);
      }
      case 'same_domain_profiles': {
        const me = this.users.get(uid)!;
        const domain = me.email.split('@')[1];
        return this.send(res, 200, [...this.users.values()].filter((u) => u.id !== uid && u.email.endsWith(`@${domain}`)).map((u) => ({ display_name: u.name, email: u.email })));
      }
      case 'record_byok_usage': return this.send(res, 200, null);
    }
    return this.send(res, 404, { message: `no procedure ${name}` });
  }

  private storage(method: string, url: URL, raw: Buffer, req: IncomingMessage, res: ServerResponse, uid: string): void {
    const list = /^\/storage\/v1\/object\/list\/([\w-]+)$/.exec(url.pathname);
    const ownsMeeting = (path: string) => {
      const m = this.rows('meetings').find((x) => x.id === path.split('/')[0]);
      return !m || this.visible('meetings', m, uid);
    };
    if (list && method === 'POST') {
      const { prefix, limit } = JSON.parse(raw.toString() || '{}');
      const names = [...this.objects.keys()].filter((k) => k.startsWith(`${list[1]}/${prefix}/`)).map((k) => ({ name: k.split('/').pop() }));
      return this.send(res, 200, names.slice(0, limit ?? 100));
    }
    const get = /^\/storage\/v1\/object\/authenticated\/([\w-]+)\/(.+)$/.exec(url.pathname);
    if (get && method === 'GET') {
      const path = decodeURIComponent(get[2]);
      const o = this.objects.get(`${get[1]}/${path}`);
      if (!o || !ownsMeeting(path)) return this.send(res, 400, { statusCode: '404', error: 'not_found', message: 'Object not found' });
      res.writeHead(200, { 'Content-Type': o.type });
      return void res.end(o.data);
    }
    const put = /^\/storage\/v1\/object\/([\w-]+)\/(.+)$/.exec(url.pathname);
    if (put && method === 'POST') {
      const path = decodeURIComponent(put[2]);
      const key = `${put[1]}/${path}`;
      if (!ownsMeeting(path)) return this.send(res, 403, { statusCode: '403', error: 'Unauthorized', message: CHECK('objects') });
      if (this.objects.has(key) && req.headers['x-upsert'] !== 'true') return this.send(res, 400, { statusCode: '409', error: 'Duplicate', message: 'The resource already exists' });
      this.objects.set(key, { type: String(req.headers['content-type'] ?? ''), data: raw });
      return this.send(res, 200, { Key: key });
    }
    return this.send(res, 404, { message: 'not found' });
  }
}
