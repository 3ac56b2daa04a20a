// Host for pages served by the browser host on 127.0.0.1: calls are POSTs to
// /ipc/<cmd> with the session token header, events come as server-sent events.
import { type Answer, EventListeners, type Host, hostOperations, localFilePath, settleAnswer } from './contract';

const TOKEN_KEY = 'sonvel-host-token';

export function labelForPath(pathname: string): string {
  if (pathname.endsWith('/copilot.html') || pathname.endsWith('/copilot')) return 'copilot';
  if (pathname.endsWith('/dictation.html') || pathname.endsWith('/dictation')) return 'dictation';
  return 'main';
}

/** Takes the token from ?token= (first load) or the session, and drops it from the address bar. */
export function sessionToken(win: Window = window): string {
  const url = new URL(win.location.href);
  const fromUrl = url.searchParams.get('token');
  if (fromUrl) {
    win.sessionStorage.setItem(TOKEN_KEY, fromUrl);
    url.searchParams.delete('token');
    win.history.replaceState(win.history.state, '', url.pathname + url.search + url.hash);
    return fromUrl;
  }
  return win.sessionStorage.getItem(TOKEN_KEY) ?? '';
}

export function createHttpHost(win: Window = window): Host {
  const token = sessionToken(win);
  const label = labelForPath(win.location.pathname);
  const listeners = new EventListeners();
  let source: EventSource | null = null;
  const attached = new Set<string>();

  const attach = (event: string) => {
    if (!source) source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    if (attached.has(event)) return;
    attached.add(event);
    source.addEventListener(event, (e) => {
      let payload: unknown = null;
      try { payload = JSON.parse((e as MessageEvent).data); } catch { return; }
      listeners.deliver(event, payload);
    });
  };

  const invoke = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    let res: Response;
    try {
      res = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': token },
        body: JSON.stringify(args ?? {}),
      });
    } catch (e) {
      throw `host unreachable: ${e instanceof Error ? e.message : String(e)}`;
    }
    if (res.status !== 200) throw `host answered ${res.status}`;
    return settleAnswer((await res.json()) as Answer);
  };

  return {
    kind: 'http',
    invoke,
    listen: async (event, handler) => {
      const unlisten = listeners.add(event, handler);
      attach(event);
      return unlisten;
    },
    fileUrl: (path) =>
      `${localFilePath(path)}?token=${encodeURIComponent(token)}`,
    ...hostOperations(invoke, label),
  };
}
