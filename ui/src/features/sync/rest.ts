// The hosted backend's tables, procedures and file storage over its REST
// interface, with the signed-in user's token. Every answer is a value: a
// failure carries the message, code and HTTP status the sync classes need.
import { tokenMayGo } from '../../bridge/token-may-go';
import { errorText } from '../../bridge/invoke';

export interface CloudError { message: string; code: string | null; status: number }
export type CloudAnswer<T> = { data: T; error: null } | { data: null; error: CloudError };

export interface RestDeps {
  base: string;
  key: string;
  /** The access token, or null when signed out. */
  token: () => string | null;
  /** Renews the session once after a 401; false when it can't. */
  refresh: () => Promise<boolean>;
  /** A request that has not finished by then is abandoned. */
  timeoutMs: number;
  fetch?: typeof fetch;
}

export type Filter = [column: string, op: 'eq' | 'neq' | 'in' | 'is', value: string | string[] | null];

export interface SelectOptions { columns?: string; filters?: Filter[]; order?: string; limit?: number }

export const MALFORMED = 'Sonvel cloud sent an answer that could not be read.';

function filterParam([col, op, value]: Filter): [string, string] {
  if (op === 'in') return [col, `in.(${(value as string[]).map((v) => `"${v.replace(/"/g, '\\"')}"`).join(',')})`];
  if (op === 'is') return [col, 'is.null'];
  return [col, `${op}.${value as string}`];
}

export class HostedRest {
  constructor(private d: RestDeps) {}

  private url(path: string, params: [string, string][] = []): string {
    const u = new URL(`${this.d.base.replace(/\/$/, '')}${path}`);
    for (const [k, v] of params) u.searchParams.append(k, v);
    return u.toString();
  }

  async request<T>(method: string, url: string, body?: BodyInit | null, headers: Record<string, string> = {},
    raw = false, retried = false): Promise<CloudAnswer<T>> {
    const token = this.d.token();
    if (!token) return { data: null, error: { message: 'not authenticated', code: null, status: 401 } };
    if (!tokenMayGo(this.d.base)) return { data: null, error: { message: 'The Sonvel account service is not set up in this build.', code: null, status: 0 } };
    const ctl = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; ctl.abort(); }, this.d.timeoutMs);
    try {
      const res = await (this.d.fetch ?? fetch)(url, {
        method, body, signal: ctl.signal, credentials: 'omit',
        headers: { apikey: this.d.key, Authorization: `Bearer ${token}`, ...headers },
      });
      if (res.status === 401 && !retried) {
        await res.arrayBuffer().catch(() => null);
        clearTimeout(timer);
        if (await this.d.refresh()) return this.request<T>(method, url, body, headers, raw, true);
        return { data: null, error: { message: 'JWT expired', code: 'PGRST301', status: 401 } };
      }
      let bytes: ArrayBuffer;
      try {
        bytes = await res.arrayBuffer();
      } catch (e) {
        // A stream cut short: the status arrived, the body did not.
        if (timedOut) throw e;
        return { data: null, error: { message: MALFORMED, code: null, status: res.status || 500 } };
      }
      if (raw && res.ok) return { data: new Uint8Array(bytes) as T, error: null };
      const text = new TextDecoder().decode(bytes);
      let json: unknown = null;
      if (text.trim() !== '') {
        try { json = JSON.parse(text); } catch {
          return { data: null, error: { message: MALFORMED, code: null, status: res.status || 500 } };
        }
      }
      if (!res.ok) {
        const j = (json && typeof json === 'object' ? json : {}) as Record<string, unknown>;
        const message = [j.message, j.msg, j.error_description, j.error].find((x) => typeof x === 'string') as string | undefined;
        const code = [j.code, j.error_code, j.statusCode].find((x) => typeof x === 'string') as string | undefined;
        return { data: null, error: { message: message ?? `Request failed (${res.status})`, code: code ?? null, status: res.status } };
      }
      return { data: json as T, error: null };
    } catch (e) {
      if (timedOut) return { data: null, error: { message: `cloud write timed out after ${this.d.timeoutMs} ms`, code: null, status: 0 } };
      // Node names the network cause apart from its message ("fetch failed" / ECONNREFUSED).
      const cause = (e as { cause?: { code?: unknown } } | null)?.cause?.code;
      const message = errorText(e);
      return { data: null, error: { message: typeof cause === 'string' ? `${message}: ${cause}` : message, code: null, status: 0 } };
    } finally {
      clearTimeout(timer);
    }
  }

  select<T = Record<string, unknown>>(table: string, o: SelectOptions = {}): Promise<CloudAnswer<T[]>> {
    const params: [string, string][] = [['select', o.columns ?? '*'], ...(o.filters ?? []).map(filterParam)];
    if (o.order) params.push(['order', o.order]);
    if (o.limit !== undefined) params.push(['limit', String(o.limit)]);
    return this.request<T[]>('GET', this.url(`/rest/v1/${table}`, params)).then((a) =>
      a.error || Array.isArray(a.data) ? a : { data: null, error: { message: MALFORMED, code: null, status: 200 } });
  }

  /** Insert or merge on the conflict target; `ignore` keeps existing rows. Returns the rows written. */
  upsert<T = Record<string, unknown>>(table: string, rows: unknown[], onConflict: string, ignore = false): Promise<CloudAnswer<T[]>> {
    return this.request<T[]>('POST', this.url(`/rest/v1/${table}`, [['on_conflict', onConflict]]), JSON.stringify(rows), {
      'Content-Type': 'application/json',
      Prefer: `resolution=${ignore ? 'ignore' : 'merge'}-duplicates,return=representation`,
    });
  }

  /** Inserts and answers the rows written. */
  insertReturning<T = Record<string, unknown>>(table: string, rows: unknown[]): Promise<CloudAnswer<T[]>> {
    return this.request<T[]>('POST', this.url(`/rest/v1/${table}`), JSON.stringify(rows), {
      'Content-Type': 'application/json', Prefer: 'return=representation',
    });
  }

  insert(table: string, rows: unknown[]): Promise<CloudAnswer<unknown>> {
    return this.request('POST', this.url(`/rest/v1/${table}`), JSON.stringify(rows), { 'Content-Type': 'application/json', Prefer: 'return=minimal' });
  }

  update<T = Record<string, unknown>>(table: string, patch: Record<string, unknown>, filters: Filter[]): Promise<CloudAnswer<T[]>> {
    return this.request<T[]>('PATCH', this.url(`/rest/v1/${table}`, filters.map(filterParam)), JSON.stringify(patch), {
      'Content-Type': 'application/json', Prefer: 'return=representation',
    });
  }

  remove(table: string, filters: Filter[]): Promise<CloudAnswer<unknown>> {
    return this.request('DELETE', this.url(`/rest/v1/${table}`, filters.map(filterParam)));
  }

  rpc<T>(name: string, args: Record<string, unknown> = {}): Promise<CloudAnswer<T>> {
    return this.request<T>('POST', this.url(`/rest/v1/rpc/${encodeURIComponent(name)}`), JSON.stringify(args), { 'Content-Type': 'application/json' });
  }

  listObjects(bucket: string, prefix: string, limit: number): Promise<CloudAnswer<{ name: string }[]>> {
    return this.request('POST', this.url(`/storage/v1/object/list/${bucket}`), JSON.stringify({ prefix, limit }), { 'Content-Type': 'application/json' });
  }

  /** Uploads without overwriting. */
  upload(bucket: string, path: string, data: Uint8Array, contentType: string): Promise<CloudAnswer<unknown>> {
    return this.request('POST', this.url(`/storage/v1/object/${bucket}/${path.split('/').map(encodeURIComponent).join('/')}`),
      data as unknown as BodyInit, { 'Content-Type': contentType, 'x-upsert': 'false' });
  }

  download(bucket: string, path: string): Promise<CloudAnswer<Uint8Array>> {
    return this.request('GET', this.url(`/storage/v1/object/authenticated/${bucket}/${path.split('/').map(encodeURIComponent).join('/')}`),
      undefined, {}, true);
  }
}
