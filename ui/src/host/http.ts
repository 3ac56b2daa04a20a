// Host for pages served by the browser host on 127.0.0.1: calls are POSTs to
// /ipc/<cmd> with the session token header, events come as server-sent
// events. The browser's file chooser and downloads stand in for dialogs
// (uploads and downloads through the host's transfer folder). When the host
// stops answering, the page is told and the host is asked again every few
// seconds: the same token answered means it is back; a 401 means a new
// program with a new token, whose address the user must open.
import {
  type Answer, EventListeners, type FileTransfers, type Host, type HostConnection, type HostWindow, type Monitor,
  type Position, type Size, type Unlisten, type UploadedFile, hostOperations, localFilePath, settleAnswer,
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

const RECONNECT_MS = 2000;

/** A failed request's text: the host's JSON error when it sent one, else its status. */
async function failureOf(res: Response): Promise<string> {
  try {
    const a = (await res.json()) as { error?: unknown };
    if (typeof a?.error === 'string') return a.error;
  } catch { /* not JSON */ }
  return `host answered ${res.status}`;
}

/** A command's arguments posted with the token; a request that cannot reach the host marks it lost. */
async function postJson(path: string, token: string, args: unknown, lost: () => void): Promise<Response> {
  try {
    return await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': token },
      body: JSON.stringify(args ?? {}),
    });
  } catch (e) {
    lost();
    throw `host unreachable: ${e instanceof Error ? e.message : String(e)}`;
  }
}

/** "attachment; filename*=UTF-8''a%20b.pdf" → "a b.pdf"; the plain form when that is all there is. */
export function attachmentName(header: string | null): string | null {
  if (!header) return null;
  const extended = /filename\*=UTF-8''([^;]+)/i.exec(header);
  if (extended) {
    try { return decodeURIComponent(extended[1].trim()); } catch { /* fall through to the plain name */ }
  }
  const plain = /filename="([^"]*)"/i.exec(header);
  return plain ? plain[1] : null;
}

function fileTransfers(token: string, win: Window, lost: () => void): FileTransfers {
  const choose = (setup: (input: HTMLInputElement) => void) => new Promise<File[] | null>((resolve) => {
    const input = win.document.createElement('input');
    input.type = 'file';
    input.style.display = 'none';
    setup(input);
    const done = (files: File[] | null) => { input.remove(); resolve(files); };
    input.addEventListener('change', () => done(input.files ? [...input.files] : null), { once: true });
    input.addEventListener('cancel', () => done(null), { once: true });
    win.document.body.appendChild(input);
    input.click();
  });
  return {
    chooseFile: async (accept) => {
      const files = await choose((input) => { input.accept = accept.map((e) => `.${e}`).join(','); });
      return files && files.length > 0 ? files[0] : null;
    },
    chooseFolder: async () => {
      const files = await choose((input) => { input.webkitdirectory = true; input.multiple = true; });
      return files && files.length > 0 ? files : null;
    },
    // XMLHttpRequest: fetch tells nothing of an upload's progress.
    upload: (file, name, batch, onProgress) => new Promise<UploadedFile>((resolve, reject) => {
      const query = new URLSearchParams({ name });
      if (batch) query.set('batch', batch);
      const xhr = new XMLHttpRequest();
      xhr.open('POST', `/upload?${query}`);
      xhr.setRequestHeader('X-Sonvel-Token', token);
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.upload.onprogress = (e) => onProgress?.(e.loaded, e.lengthComputable ? e.total : file.size);
      xhr.onerror = () => { lost(); reject('host unreachable: the upload was cut off'); };
      xhr.onload = () => {
        let answer: Answer | null = null;
        try { answer = JSON.parse(xhr.responseText) as Answer; } catch { /* below */ }
        if (answer) {
          try { resolve(settleAnswer(answer) as UploadedFile); } catch (e) { reject(e); }
          return;
        }
        reject(`host answered ${xhr.status}`);
      };
      xhr.send(file);
    }),
    discard: async (batch) => {
      await fetch(`/upload/${encodeURIComponent(batch)}`, { method: 'DELETE', headers: { 'X-Sonvel-Token': token } }).catch(() => {});
    },
    download: async (cmd, args) => {
      const res = await postJson(`/download/${encodeURIComponent(cmd)}`, token, args, lost);
      if (res.status !== 200) throw await failureOf(res);
      const disposition = res.headers.get('Content-Disposition');
      // No attachment: the command failed or made no file, and said so.
      if (!disposition) return settleAnswer((await res.json()) as Answer) as null;
      const name = attachmentName(disposition) ?? 'download';
      const url = URL.createObjectURL(await res.blob());
      const link = win.document.createElement('a');
      link.href = url;
      link.download = name;
      link.style.display = 'none';
      win.document.body.appendChild(link);
      link.click();
      link.remove();
      win.setTimeout(() => URL.revokeObjectURL(url), 60_000);
      return name;
    },
  };
}

export function createHttpHost(win: Window = window): Host {
  const token = sessionToken(win);
  const label = labelForPath(win.location.pathname);
  const listeners = new EventListeners();
  let source: EventSource | null = null;
  const attached = new Set<string>();

  let connection: HostConnection = 'connected';
  const watchers = new Set<(state: HostConnection) => void>();
  let retry: number | null = null;
  const setConnection = (state: HostConnection) => {
    if (state === connection) return;
    connection = state;
    for (const w of [...watchers]) w(state);
  };

  const openSource = () => {
    const s = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    for (const event of attached) subscribe(s, event);
    // The browser retries a dropped stream by itself; a stream that ends
    // means the host went away.
    s.addEventListener('error', () => { if (s.readyState !== EventSource.OPEN) lost(); });
    return s;
  };
  const subscribe = (s: EventSource, event: string) => {
    s.addEventListener(event, (e) => {
      let payload: unknown = null;
      try { payload = JSON.parse((e as MessageEvent).data); } catch { return; }
      listeners.deliver(event, payload);
    });
  };

  // Asks until the host answers: with this token it is back (the event
  // stream opens again); a refusal of the token means another start.
  const probe = async () => {
    retry = null;
    let status = 0;
    try {
      const res = await fetch('/ipc/host:app_version', {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': token }, body: '{}',
      });
      status = res.status;
    } catch { /* still gone */ }
    if (status === 200) {
      source?.close();
      source = attached.size > 0 ? openSource() : null;
      setConnection('connected');
      return;
    }
    if (status === 401) { setConnection('restarted'); return; }
    retry = win.setTimeout(() => { void probe(); }, RECONNECT_MS);
  };
  function lost() {
    if (connection === 'restarted' || retry !== null) return;
    source?.close();
    setConnection('stopped');
    retry = win.setTimeout(() => { void probe(); }, RECONNECT_MS);
  }

  const attach = (event: string) => {
    if (!source && connection === 'connected') source = openSource();
    if (attached.has(event)) return;
    attached.add(event);
    if (source) subscribe(source, event);
  };

  const invoke = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    const res = await postJson(`/ipc/${encodeURIComponent(cmd)}`, token, args, lost);
    // The page's own token is refused only by another start of the program.
    if (res.status === 401) setConnection('restarted');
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
    transfers: fileTransfers(token, win, lost),
    onConnection: (handler) => {
      watchers.add(handler);
      if (connection !== 'connected') handler(connection);
      return () => { watchers.delete(handler); };
    },
  };
}
