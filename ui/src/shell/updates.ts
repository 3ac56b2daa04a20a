// Update checks behind the banner: each result is recorded, failures show only
// after two in a row (and not again once dismissed), a version put off with
// "Later" stays quiet for 24 hours.
import { errorText } from '../bridge/invoke';
import type { UpdateInfo } from '../host/contract';
import type { KeyValueStore } from '../services/kv-store';
import { KEYS } from '../services/settings';

export type UpdateBanner =
  | { kind: 'available'; version: string; notes: string }
  | { kind: 'error'; message: string }
  | { kind: 'installing'; pct: number | null }
  | { kind: 'failed'; message: string };

export type UpdateOutcome = 'available' | 'current' | 'error';

/** Every check, from the banner or the settings, is recorded alike; returns the failures in a row. */
export function recordUpdateCheck(
  deps: Pick<UpdateDeps, 'store' | 'now' | 'track'>, status: UpdateOutcome, error: string | null,
): number {
  const s = deps.store;
  const before = Number(s.getItem(KEYS.updateCheckFailures)) || 0;
  const failures = status === 'error' ? before + 1 : 0;
  s.setItem(KEYS.updateCheckFailures, String(failures));
  s.setItem(KEYS.updateLastCheck, JSON.stringify({ status, checkedAt: deps.now(), error }));
  deps.track('update_check', { outcome: status });
  return failures;
}

export const CHECK_DELAY_MS = 3_000;
export const CHECK_EVERY_MS = 4 * 3600_000;
const LATER_MS = 24 * 3600_000;

const NETWORK = /network|fetch|connect|dns|timeout|offline|reach|resolve|host/i;

export function updateErrorMessage(text: string): string {
  if (NETWORK.test(text)) return 'Couldn\'t reach the update server — check your internet connection and try again.';
  return text.trim() || 'Something went wrong. Please try again.';
}

export interface UpdateDeps {
  check: () => Promise<UpdateInfo | null>;
  install: () => Promise<void>;
  restart: () => Promise<void>;
  now: () => number;
  store: KeyValueStore;
  track: (event: string, props?: Record<string, unknown>) => void;
  onChange: (banner: UpdateBanner | null) => void;
}

export class UpdateChecker {
  banner: UpdateBanner | null = null;
  lastCheck = -Infinity;
  private errorDismissed = false;

  constructor(private deps: UpdateDeps) {}

  get installing(): boolean { return this.banner?.kind === 'installing'; }

  /** A scheduled check; `direct` (Retry) shows a failure whatever the count. */
  async check(direct = false): Promise<void> {
    if (this.installing) return;
    this.lastCheck = this.deps.now();
    let info: UpdateInfo | null;
    try {
      info = await this.deps.check();
    } catch (e) {
      const message = updateErrorMessage(errorText(e));
      const failures = this.record('error', message);
      if (this.installing) return;
      if (direct || (failures >= 2 && !this.errorDismissed)) this.show({ kind: 'error', message });
      return;
    }
    this.record(info ? 'available' : 'current', null);
    if (this.installing) return;
    if (!info) {
      if (this.banner?.kind === 'error') this.show(null);
      return;
    }
    if (this.putOff(info.version)) return;
    this.show({ kind: 'available', version: info.version, notes: info.body ?? '' });
  }

  /** Due on window focus when 4 hours passed since the last check. */
  dueOnFocus(): boolean { return this.deps.now() - this.lastCheck >= CHECK_EVERY_MS; }

  dismissError(): void {
    this.errorDismissed = true;
    this.show(null);
  }

  later(): void {
    if (this.banner?.kind === 'available') {
      this.deps.store.setItem(KEYS.updateDismissed, JSON.stringify({ version: this.banner.version, at: this.deps.now() }));
    }
    this.show(null);
  }

  dismiss(): void { this.show(null); }

  async install(): Promise<void> {
    this.show({ kind: 'installing', pct: null });
    try {
      await this.deps.install();
      this.deps.track('update_installed');
      await this.deps.restart();
    } catch (e) {
      this.show({ kind: 'failed', message: errorText(e) || 'Something went wrong. Please try again.' });
    }
  }

  private putOff(version: string): boolean {
    try {
      const v = JSON.parse(this.deps.store.getItem(KEYS.updateDismissed) ?? 'null') as { version?: unknown; at?: unknown } | null;
      return v?.version === version && typeof v.at === 'number' && this.deps.now() - v.at < LATER_MS;
    } catch {
      return false;
    }
  }

  private record(status: UpdateOutcome, error: string | null): number {
    return recordUpdateCheck(this.deps, status, error);
  }

  private show(b: UpdateBanner | null): void {
    this.banner = b;
    this.deps.onChange(b);
  }
}
