// The one object through which a page reaches the desktop layer (or the
// browser host, or a test's mock): commands, events, file URLs, window and
// application operations. Errors reach callers exactly as the host sent them.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

export interface Size { width: number; height: number }
export interface Position { x: number; y: number }
/** A monitor's rectangle in physical pixels and its scale factor. */
export interface Monitor { position: Position; size: Size; scaleFactor: number }
export interface UpdateInfo { version: string; date: string | null; body: string | null }
export type NotificationPermission = 'granted' | 'denied' | 'default';
export type ResizeDirection =
  | 'East' | 'North' | 'NorthEast' | 'NorthWest' | 'South' | 'SouthEast' | 'SouthWest' | 'West';

export interface HostWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  close(): Promise<void>;
  /** Inner size in physical pixels. */
  innerSize(): Promise<Size>;
  scaleFactor(): Promise<number>;
  /** Logical pixels. */
  setSize(size: Size): Promise<void>;
  /** Outer position in physical pixels. */
  outerPosition(): Promise<Position>;
  /** Logical pixels. */
  setPosition(pos: Position): Promise<void>;
  startDragging(): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  /** The monitor the window is on; null when the host cannot tell. */
  currentMonitor(): Promise<Monitor | null>;
  /** Each move of the window, its new outer position in physical pixels. */
  onMoved(handler: (pos: Position) => void): Promise<Unlisten>;
  /** Each resize of the window, its new inner size in physical pixels. */
  onResized(handler: (size: Size) => void): Promise<Unlisten>;
}

/**
 * Whether the backend answers: 'stopped' while nothing that proves it holds
 * the page's token answers, 'no-key' when the page has no token to prove
 * against (it was reloaded or opened without the printed address).
 */
export type HostConnection = 'connected' | 'stopped' | 'no-key';

/** A file the page sent to the host: its path there, and the batch (folder) it shares with the files sent with it. */
export interface UploadedFile { path: string; batch: string }

/**
 * The browser's own file chooser and downloads, where the host has no
 * dialogs of its own (the browser host). Files reach the backend through a
 * private transfer folder and leave it once their import is done.
 */
export interface FileTransfers {
  /** One file from the browser's chooser (accept: extensions without dots); null when cancelled. */
  chooseFile(accept: readonly string[]): Promise<File | null>;
  /** The files of one folder and its subfolders; null when cancelled. */
  chooseFolder(): Promise<File[] | null>;
  /** Sends a file under the relative `name`; the same `batch` puts it in the same folder. */
  upload(file: Blob, name: string, batch: string | null, onProgress?: (sent: number, total: number) => void): Promise<UploadedFile>;
  /** Removes a batch once its import is over. */
  discard(batch: string): Promise<void>;
  /** Runs a command that writes a file; the file reaches the user as a download. Null when the command made none. */
  download(cmd: string, args: Record<string, unknown>): Promise<string | null>;
}

export interface Host {
  readonly kind: 'webkit' | 'http' | 'mock';
  /** Present where the browser's chooser and downloads stand in for dialogs. */
  readonly transfers?: FileTransfers;
  /** Tells of the backend going away and coming back; absent where it cannot go away alone. */
  onConnection?(handler: (state: HostConnection) => void): Unlisten;
  /** Calls a command; resolves with its JSON value, rejects with the error value unchanged. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a backend event; the handler receives the payload. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  /** Sends an event to every window (target omitted) or to one window label. */
  emit(event: string, payload?: unknown, target?: string): Promise<void>;
  /** URL under which the page can load a local file given by its absolute path. */
  fileUrl(path: string): string;
  appVersion(): Promise<string>;
  readonly window: HostWindow;
  openUrl(url: string): Promise<void>;
  revealItemInDir(path: string): Promise<void>;
  notificationPermission(): Promise<NotificationPermission>;
  requestNotificationPermission(): Promise<NotificationPermission>;
  notify(title: string, body: string): Promise<void>;
  exit(code: number): Promise<void>;
  relaunch(): Promise<void>;
  checkUpdate(): Promise<UpdateInfo | null>;
  downloadAndInstallUpdate(): Promise<void>;
}

/**
 * Host operations that are not own commands. They travel like commands (same
 * wire form) under these names; the desktop layer and the browser host answer
 * them. Arguments per name:
 *   host:window_show / _hide / _focus / _close / _start_drag   {label}
 *   host:window_inner_size {label} -> {width, height} (physical)
 *   host:window_scale_factor {label} -> number
 *   host:window_set_size {label, width, height} (logical)
 *   host:window_outer_position {label} -> {x, y} (physical)
 *   host:window_set_position {label, x, y} (logical)
 *   host:window_start_resize {label, edge}
 *   host:window_current_monitor {label} -> null | {x, y, width, height, scale_factor} (physical)
 * The desktop layer tells a window of its moves and resizes with the events
 * WINDOW_MOVED {x, y} and WINDOW_RESIZED {width, height} (physical pixels).
 *   host:emit {event, payload, target}   target: a window label or null (all)
 *   host:app_version {} -> "1.3.12"
 *   host:open_url {url}                  mailto/tel/http/https, ms-settings:, x-apple.systempreferences:
 *   host:reveal {path}
 *   host:notification_permission {} / host:notification_request {} -> "granted" | "denied" | "default"
 *   host:notify {title, body}
 *   host:exit {code} / host:restart {}
 *   host:update_check {} -> null | {version, date, body}
 *   host:update_install {}
 *   host:page_storage_get {} -> {key: text}     the pages' storage, kept in the data folder
 *   host:page_storage_set {items: {key: text}}  replaces it whole
 *   host:page_storage_update {changes: {key: text | null}}  key by key; null removes
 */
export const HOST_OPS = [
  'host:window_show',
  'host:window_hide',
  'host:window_focus',
  'host:window_close',
  'host:window_inner_size',
  'host:window_scale_factor',
  'host:window_set_size',
  'host:window_outer_position',
  'host:window_set_position',
  'host:window_start_drag',
  'host:window_start_resize',
  'host:window_current_monitor',
  'host:emit',
  'host:app_version',
  'host:open_url',
  'host:reveal',
  'host:notification_permission',
  'host:notification_request',
  'host:notify',
  'host:exit',
  'host:restart',
  'host:update_check',
  'host:update_install',
  'host:page_storage_get',
  'host:page_storage_set',
  'host:page_storage_update',
] as const;
export type HostOp = (typeof HOST_OPS)[number];

/** Local files are served under the page's own origin at this prefix followed by the absolute path, percent-encoded per segment. */
export const LOCAL_FILE_PREFIX = '/__file';

export function localFilePath(path: string): string {
  const encoded = path.split('/').map(encodeURIComponent).join('/');
  return LOCAL_FILE_PREFIX + (encoded.startsWith('/') ? encoded : `/${encoded}`);
}

/** URL schemes a page may open. */
export function urlMayBeOpened(url: string): boolean {
  return /^(https?:|mailto:|tel:)/i.test(url) ||
    url.startsWith('ms-settings:') || url.startsWith('x-apple.systempreferences:');
}

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
type Listen = (event: string, handler: EventHandler) => Promise<Unlisten>;

export const WINDOW_MOVED = 'window://moved';
export const WINDOW_RESIZED = 'window://resized';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A monitor as the hosts send it, or null when any part is missing or not positive where it must be. */
export function parseMonitor(raw: unknown): Monitor | null {
  if (!raw || typeof raw !== 'object') return null;
  const m = raw as Record<string, unknown>;
  if (!finite(m.x) || !finite(m.y) || !finite(m.width) || !finite(m.height)) return null;
  if (m.width <= 0 || m.height <= 0) return null;
  const scale = finite(m.scale_factor) && m.scale_factor > 0 ? m.scale_factor : 1;
  return { position: { x: m.x, y: m.y }, size: { width: m.width, height: m.height }, scaleFactor: scale };
}

function positionOf(p: unknown): Position | null {
  const o = p as Record<string, unknown> | null;
  return o && finite(o.x) && finite(o.y) ? { x: o.x, y: o.y } : null;
}

function sizeOf(p: unknown): Size | null {
  const o = p as Record<string, unknown> | null;
  return o && finite(o.width) && finite(o.height) ? { width: o.width, height: o.height } : null;
}

/** Moved and resized notices from the events the desktop layer sends; malformed ones are dropped. */
export function windowNotices(listen: Listen) {
  return {
    onMoved: (handler: (pos: Position) => void) =>
      listen(WINDOW_MOVED, (p) => { const pos = positionOf(p); if (pos) handler(pos); }),
    onResized: (handler: (size: Size) => void) =>
      listen(WINDOW_RESIZED, (p) => { const size = sizeOf(p); if (size) handler(size); }),
  };
}

/** The host operations expressed through `invoke`; shared by the WebKit and HTTP hosts. */
export function hostWindow(label: string, invoke: Invoke, listen: Listen): HostWindow {
  const op = (name: HostOp, extra: Record<string, unknown> = {}) => invoke(name, { label, ...extra });
  return {
    label,
    show: async () => { await op('host:window_show'); },
    hide: async () => { await op('host:window_hide'); },
    setFocus: async () => { await op('host:window_focus'); },
    close: async () => { await op('host:window_close'); },
    innerSize: async () => (await op('host:window_inner_size')) as Size,
    scaleFactor: async () => Number(await op('host:window_scale_factor')) || 1,
    setSize: async (s) => { await op('host:window_set_size', { width: s.width, height: s.height }); },
    outerPosition: async () => (await op('host:window_outer_position')) as Position,
    setPosition: async (p) => { await op('host:window_set_position', { x: p.x, y: p.y }); },
    startDragging: async () => { await op('host:window_start_drag'); },
    startResizeDragging: async (edge) => { await op('host:window_start_resize', { edge }); },
    currentMonitor: async () => parseMonitor(await op('host:window_current_monitor')),
    ...windowNotices(listen),
  };
}

export function hostOperations(invoke: Invoke, label: string, listen: Listen) {
  return {
    emit: async (event: string, payload?: unknown, target?: string) => {
      await invoke('host:emit', { event, payload: payload ?? null, target: target ?? null });
    },
    appVersion: async () => String(await invoke('host:app_version', {})),
    window: hostWindow(label, invoke, listen),
    openUrl: async (url: string) => {
      if (!urlMayBeOpened(url)) throw `Not allowed to open ${url}`;
      await invoke('host:open_url', { url });
    },
    revealItemInDir: async (path: string) => { await invoke('host:reveal', { path }); },
    notificationPermission: async () => (await invoke('host:notification_permission', {})) as NotificationPermission,
    requestNotificationPermission: async () => (await invoke('host:notification_request', {})) as NotificationPermission,
    notify: async (title: string, body: string) => { await invoke('host:notify', { title, body }); },
    exit: async (code: number) => { await invoke('host:exit', { code }); },
    relaunch: async () => { await invoke('host:restart', {}); },
    checkUpdate: async () => (await invoke('host:update_check', {})) as UpdateInfo | null,
    downloadAndInstallUpdate: async () => { await invoke('host:update_install', {}); },
  };
}

/** What the desktop layer and the browser host answer for one call. */
export type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };

/** The answer's value, or its error value thrown unchanged. */
export function settleAnswer(answer: Answer | null | undefined): unknown {
  if (answer && answer.ok === true) return answer.value ?? null;
  if (answer && answer.ok === false) throw answer.error;
  throw 'malformed host answer';
}

/**
 * Event handlers by event name. Each subscription is an entry of its own, so
 * the same handler may be subscribed twice and removed once each.
 */
export class EventListeners {
  private sets = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    let set = this.sets.get(event);
    if (!set) this.sets.set(event, (set = new Set()));
    const entry: EventHandler = (p) => handler(p);
    set.add(entry);
    return () => { set!.delete(entry); };
  }

  count(event: string): number { return this.sets.get(event)?.size ?? 0; }

  /** A snapshot, so handlers may unsubscribe while being called. */
  handlers(event: string): EventHandler[] { return [...(this.sets.get(event) ?? [])]; }

  /** Calls every handler; one that throws is logged and does not stop the others. */
  deliver(event: string, payload: unknown): void {
    for (const h of this.handlers(event)) {
      try { h(payload); } catch (e) { console.error(`[ui] listener of ${event} failed`, e); }
    }
  }
}
