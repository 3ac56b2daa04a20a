// The one object through which a page reaches the desktop layer (or the
// browser host, or a test's mock): commands, events, file URLs, window and
// application operations. Errors reach callers exactly as the host sent them.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

export interface Size { width: number; height: number }
export interface Position { x: number; y: number }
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
}

export interface Host {
  readonly kind: 'webkit' | 'http' | 'mock';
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
 *   host:emit {event, payload, target}   target: a window label or null (all)
 *   host:app_version {} -> "1.3.12"
 *   host:open_url {url}                  mailto/tel/http/https, ms-settings:, x-apple.systempreferences:
 *   host:reveal {path}
 *   host:notification_permission {} / host:notification_request {} -> "granted" | "denied" | "default"
 *   host:notify {title, body}
 *   host:exit {code} / host:restart {}
 *   host:update_check {} -> null | {version, date, body}
 *   host:update_install {}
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

/** The host operations expressed through `invoke`; shared by the WebKit and HTTP hosts. */
export function hostWindow(label: string, invoke: Invoke): HostWindow {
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
  };
}

export function hostOperations(invoke: Invoke, label: string) {
  return {
    emit: async (event: string, payload?: unknown, target?: string) => {
      await invoke('host:emit', { event, payload: payload ?? null, target: target ?? null });
    },
    appVersion: async () => String(await invoke('host:app_version', {})),
    window: hostWindow(label, invoke),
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
