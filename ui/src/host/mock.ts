// Stand-in host for tests: records every call in its wire form, answers from
// a script (values, error values or functions), and emits events on demand.
import { type EventHandler, EventListeners, type Host, WINDOW_MOVED, WINDOW_RESIZED, hostOperations, localFilePath } from './contract';

export interface RecordedCall { cmd: string; args: Record<string, unknown> }
type Script = { value: unknown } | { error: unknown } | { fn: (args: Record<string, unknown>) => unknown };

export class MockHost implements Host {
  readonly kind = 'mock' as const;
  readonly calls: RecordedCall[] = [];
  readonly emitted: { event: string; payload: unknown; target: string | null }[] = [];
  /** While set, listen() waits for it before subscribing (to test slow subscriptions). */
  listenGate: Promise<void> | null = null;
  private scripts = new Map<string, Script>();
  private listeners = new EventListeners();
  private ops: ReturnType<typeof hostOperations>;
  version = '1.3.12';

  constructor(readonly label = 'main') {
    this.ops = hostOperations((cmd, args) => this.invoke(cmd, args), label, (event, handler) => this.listen(event, handler));
  }

  answer(cmd: string, value: unknown): this { this.scripts.set(cmd, { value }); return this; }
  fail(cmd: string, error: unknown): this { this.scripts.set(cmd, { error }); return this; }
  handle(cmd: string, fn: (args: Record<string, unknown>) => unknown): this {
    this.scripts.set(cmd, { fn });
    return this;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  listenerCount(event: string): number { return this.listeners.count(event); }

  /** Delivers an event as the backend would. */
  fire(event: string, payload: unknown): void {
    for (const h of this.listeners.handlers(event)) h(payload);
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    // Record what would cross the wire: undefined members vanish, nulls stay.
    const wire = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ cmd, args: wire });
    if (cmd === 'host:emit') {
      const { event, payload, target } = wire as { event: string; payload: unknown; target: string | null };
      this.emitted.push({ event, payload, target });
      if (target === null || target === this.label) queueMicrotask(() => this.fire(event, payload));
      return null;
    }
    if (cmd === 'host:app_version') return this.version;
    const script = this.scripts.get(cmd);
    if (!script) {
      if (cmd.startsWith('host:')) return null;
      throw `Command ${cmd} not found`;
    }
    if ('error' in script) throw script.error;
    if ('value' in script) return structuredClone(script.value);
    return await script.fn(wire);
  }

  async listen(event: string, handler: EventHandler) {
    if (this.listenGate) await this.listenGate;
    return this.listeners.add(event, handler);
  }

  /** The monitor `host:window_current_monitor` answers, in the desktop layer's wire form; null: none. */
  setMonitor(m: { x: number; y: number; width: number; height: number; scale_factor: number } | null): this {
    return this.answer('host:window_current_monitor', m);
  }

  /** The desktop layer's notices of a move or resize (physical pixels). */
  moveWindow(x: number, y: number): void { this.fire(WINDOW_MOVED, { x, y }); }
  resizeWindow(width: number, height: number): void { this.fire(WINDOW_RESIZED, { width, height }); }

  fileUrl(path: string): string { return localFilePath(path); }

  get window() { return this.ops.window; }
  emit(event: string, payload?: unknown, target?: string) { return this.ops.emit(event, payload, target); }
  appVersion() { return this.ops.appVersion(); }
  openUrl(url: string) { return this.ops.openUrl(url); }
  revealItemInDir(path: string) { return this.ops.revealItemInDir(path); }
  notificationPermission() { return this.ops.notificationPermission(); }
  requestNotificationPermission() { return this.ops.requestNotificationPermission(); }
  notify(title: string, body: string) { return this.ops.notify(title, body); }
  exit(code: number) { return this.ops.exit(code); }
  relaunch() { return this.ops.relaunch(); }
  checkUpdate() { return this.ops.checkUpdate(); }
  downloadAndInstallUpdate() { return this.ops.downloadAndInstallUpdate(); }
}
