// The background work of the main page around the work account, without the
// page: the automatic import (at most every 30 minutes) and the tray agenda.
import type { KeyValueStore } from '../../services/kv-store';
import { eventStart, type CalendarReader } from './events';
import { MS_KEYS } from './graph';
import { failedOutcome, type ImportOutcome } from './teams-import';

export const IMPORT_EVERY_MS = 30 * 60_000;

export interface AutoImportDeps {
  connected(): boolean;
  enabled(): boolean;
  days(): number;
  store: KeyValueStore;
  now(): number;
  run(days: number, onImported: (ids: string[]) => void): Promise<ImportOutcome>;
  /** Tag automations over the new meetings. */
  afterImport(ids: string[]): Promise<void>;
  refresh(): void;
  log(line: string): void;
}

/** Runs the import and stores its outcome; also the import-now button's path when `force` is set. */
export async function runImport(d: AutoImportDeps, force = false): Promise<ImportOutcome | null> {
  const now = d.now();
  if (!d.connected()) return null;
  if (!force) {
    if (!d.enabled()) return null;
    const last = Number(d.store.getItem(MS_KEYS.lastRun) ?? 0);
    if (Number.isFinite(last) && now - last < IMPORT_EVERY_MS && now >= last) return null;
  }
  d.store.setItem(MS_KEYS.lastRun, String(now));
  let imported: string[] = [];
  let outcome: ImportOutcome;
  try {
    outcome = await d.run(d.days(), (ids) => { imported = ids; });
  } catch (e) {
    outcome = failedOutcome(e, now);
  }
  if (imported.length) await d.afterImport(imported).catch(() => {});
  d.store.setItem(MS_KEYS.lastOutcome, JSON.stringify(outcome));
  if (!outcome.ok) {
    d.log(`[teams-import] failed class=${outcome.errorClass} code=${outcome.code ?? 'none'} scanned=${outcome.scanned} at=${new Date(outcome.at).toISOString()}: ${outcome.message}`);
  }
  if (outcome.imported > 0) d.refresh();
  return outcome;
}

export type AgendaItem = { title: string; start: number };

/** The next 24 hours for the tray: titled, with a positive start, the first five; empty on failure. */
export async function trayAgenda(reader: CalendarReader | null, now: number): Promise<AgendaItem[]> {
  if (!reader) return [];
  try {
    const events = await reader.view(now, now + 86_400_000);
    return events
      .map((e) => ({ title: e.subject?.trim() || 'Untitled event', start: eventStart(e) ?? 0 }))
      .filter((i) => i.start > 0)
      .sort((a, b) => a.start - b.start)
      .slice(0, 5);
  } catch {
    return [];
  }
}
