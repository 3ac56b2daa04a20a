// Host for pages served by the browser host on 127.0.0.1: calls are POSTs to
// /ipc/<cmd> with the session token header, events come as server-sent events.
import {
  type Answer, EventListeners, type Host, type HostWindow, type Monitor, type Position, type Size, type Unlisten,
  hostOperations, localFilePath, settleAnswer,
} from './contract';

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

// Browsers tell of resizes but not of moves: the position is looked at this often.
const MOVE_POLL_MS = 1000;

/** The page's window as the browser sees it: the monitor is its screen, notices come from the browser. */
export function browserWindow(base: HostWindow, win: Window = window): HostWindow {
  const scale = () => win.devicePixelRatio || 1;
  const avail = win.screen as Screen & { availLeft?: number; availTop?: number };
  const monitor = (): Monitor | null => {
    const s = scale();
    if (!(avail.width > 0) || !(avail.height > 0)) return null;
    return {
      position: { x: Math.round((avail.availLeft ?? 0) * s), y: Math.round((avail.availTop ?? 0) * s) },
      size: { width: Math.round(avail.width * s), height: Math.round(avail.height * s) },
      scaleFactor: s,
    };
  };
  const onResized = async (handler: (size: Size) => void): Promise<Unlisten> => {
    const fire = () => handler({ width: Math.round(win.innerWidth * scale()), height: Math.round(win.innerHeight * scale()) });
    win.addEventListener('resize', fire);
    return () => win.removeEventListener('resize', fire);
  };
  const onMoved = async (handler: (pos: Position) => void): Promise<Unlisten> => {
    const at = () => ({ x: Math.round(win.screenX * scale()), y: Math.round(win.screenY * scale()) });
    let last = at();
    const timer = win.setInterval(() => {
      const now = at();
      if (now.x === last.x && now.y === last.y) return;
      last = now;
      handler(now);
    }, MOVE_POLL_MS);
    return () => win.clearInterval(timer);
  };
  return { ...base, currentMonitor: async () => monitor(), onMoved, onResized };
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

  const listen = async (event: string, handler: (payload: unknown) => void) => {
    const unlisten = listeners.add(event, handler);
    attach(event);
    return unlisten;
  };
  const ops = hostOperations(invoke, label, listen);
  return {
    kind: 'http',
    invoke,
    listen,
    fileUrl: (path) =>
      `${localFilePath(path)}?token=${encodeURIComponent(token)}`,
    ...ops,
    window: browserWindow(ops.window, win),
  };
}
