// Host for pages served by the browser host on 127.0.0.1: calls are POSTs to
// /ipc/<cmd> with the token header, events come as server-sent events. The
// browser's file chooser and downloads stand in for dialogs (uploads and
// downloads through the host's transfer folder).
//
// Whoever listens on the port gets what the page sends, and after Sonvel
// stops that may be anyone. So the token and every command go only to a
// server that has proved it holds the token (an HMAC of a fresh nonce under
// it): at start, and after every loss before anything else. An event stream
// stays open to the proven server, so its end tells of a loss at once. A
// wrong proof ends the page's sending for good; a server that does not
// answer at all is asked for a proof again every few seconds.
import {
  type Answer, EventListeners, type FileTransfers, type Host, type HostConnection, type HostWindow, type Monitor,
  type Position, type Size, type Unlisten, type UploadedFile, hostOperations, localFilePath, settleAnswer,
} from './contract';

// Where older pages kept the token; removed on sight.
const OLD_TOKEN_KEY = 'sonvel-host-token';

export function labelForPath(pathname: string): string {
  if (pathname.endsWith('/copilot.html') || pathname.endsWith('/copilot')) return 'copilot';
  if (pathname.endsWith('/dictation.html') || pathname.endsWith('/dictation')) return 'dictation';
  return 'main';
}

/**
 * Takes the token from ?token= and drops it from the address bar. It lives in
 * this tab's memory only: nothing of it stays in the origin, where a stranger
 * serving the port later could read it.
 */
export function takeToken(win: Window = window): string {
  const url = new URL(win.location.href);
  const token = url.searchParams.get('token') ?? '';
  if (url.searchParams.has('token')) {
    url.searchParams.delete('token');
    win.history.replaceState(win.history.state, '', url.pathname + url.search + url.hash);
  }
  try { win.sessionStorage.removeItem(OLD_TOKEN_KEY); } catch { /* storage refused: nothing kept there either */ }
  return token;
}

const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');

/** HMAC-SHA256 of `nonce` under `token`, as lower-case hex: what the browser host answers at /proof. */
export async function tokenProof(token: string, nonce: string, subtle: SubtleCrypto = crypto.subtle): Promise<string> {
  const encode = (text: string) => new TextEncoder().encode(text);
  const key = await subtle.importKey('raw', encode(token), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return hex(new Uint8Array(await subtle.sign('HMAC', key, encode(nonce))));
}

export type ProofOutcome = 'proven' | 'wrong' | 'unreachable';

/**
 * Asks the server on this origin to prove it holds `token`; the request
 * carries a fresh nonce and nothing else. A busy server (503) counts as not
 * answering; any other answer but the right one is wrong.
 */
export async function proveHost(token: string, win: Window = window): Promise<ProofOutcome> {
  const subtle = win.crypto?.subtle;
  if (!subtle) return 'wrong';
  const nonce = hex(win.crypto.getRandomValues(new Uint8Array(32)));
  let res: Response;
  try {
    res = await win.fetch(`/proof?nonce=${nonce}`, { cache: 'no-store', credentials: 'omit' });
  } catch {
    return 'unreachable';
  }
  if (res.status === 503) return 'unreachable';
  let value: unknown = null;
  try { value = ((await res.json()) as { value?: unknown }).value; } catch { /* not JSON: wrong below */ }
  if (res.status !== 200 || typeof value !== 'string') return 'wrong';
  return value === await tokenProof(token, nonce, subtle) ? 'proven' : 'wrong';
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

const STOPPED = 'host unreachable: Sonvel stopped';

function fileTransfers(token: string, win: Window, lost: () => void, ready: () => Promise<boolean>): FileTransfers {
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
    upload: async (file, name, batch, onProgress) => {
      if (!(await ready())) throw STOPPED;
      return new Promise<UploadedFile>((resolve, reject) => {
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
      });
    },
    discard: async (batch) => {
      if (!(await ready())) return;
      await fetch(`/upload/${encodeURIComponent(batch)}`, { method: 'DELETE', headers: { 'X-Sonvel-Token': token } }).catch(() => {});
    },
    download: async (cmd, args) => {
      if (!(await ready())) throw STOPPED;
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
  const token = takeToken(win);
  const label = labelForPath(win.location.pathname);
  const listeners = new EventListeners();
  let source: EventSource | null = null;
  const attached = new Set<string>();

  let connection: HostConnection = 'connected';
  const watchers = new Set<(state: HostConnection) => void>();
  const setConnection = (state: HostConnection) => {
    if (state === connection) return;
    connection = state;
    for (const w of [...watchers]) w(state);
  };

  // proven: the server now listening has proved it holds the token, and no
  // loss was seen since. ended: a wrong proof or no token; nothing is sent.
  let proven = false;
  let ended = false;
  let proving: Promise<boolean> | null = null;
  let retry: number | null = null;

  const subscribe = (s: EventSource, event: string) => {
    s.addEventListener(event, (e) => {
      let payload: unknown = null;
      try { payload = JSON.parse((e as MessageEvent).data); } catch { return; }
      listeners.deliver(event, payload);
    });
  };
  // Opened only to a proven server, and always while it is: its end is how
  // the page learns at once that the server went away.
  const openSource = () => {
    const s = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    for (const event of attached) subscribe(s, event);
    // The browser would retry a dropped stream by itself, token and all, at
    // whoever holds the port by then: the stream is closed first.
    s.addEventListener('error', () => { if (s.readyState !== EventSource.OPEN) lost(); });
    return s;
  };

  const prove = (): Promise<boolean> => {
    proving ??= (async () => {
      const outcome: ProofOutcome | 'no-key' = token ? await proveHost(token, win) : 'no-key';
      proving = null;
      if (outcome === 'proven') {
        proven = true;
        source = openSource();
        setConnection('connected');
        return true;
      }
      if (outcome === 'unreachable') {
        setConnection('stopped');
        retry = win.setTimeout(() => { retry = null; void prove(); }, RECONNECT_MS);
        return false;
      }
      ended = true;
      setConnection(outcome === 'no-key' ? 'no-key' : 'stopped');
      return false;
    })();
    return proving;
  };
  /** True once a proof holds; waits for one under way; false while the server is gone. */
  const ready = async () => proven || (proving ? prove() : false);

  function lost() {
    if (!proven) return;
    proven = false;
    source?.close();
    source = null;
    if (!ended && retry === null) void prove();
  }
  void prove();

  const attach = (event: string) => {
    if (attached.has(event)) return;
    attached.add(event);
    if (source) subscribe(source, event);
  };

  const invoke = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    if (!(await ready())) throw STOPPED;
    const res = await postJson(`/ipc/${encodeURIComponent(cmd)}`, token, args, lost);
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
    // An address made while the server is gone carries no token: the
    // browser would fetch it from whoever holds the port.
    fileUrl: (path) => (proven ? `${localFilePath(path)}?token=${encodeURIComponent(token)}` : localFilePath(path)),
    ...ops,
    window: browserWindow(ops.window, win),
    transfers: fileTransfers(token, win, lost, ready),
    onConnection: (handler) => {
      watchers.add(handler);
      if (connection !== 'connected') handler(connection);
      return () => { watchers.delete(handler); };
    },
  };
}
