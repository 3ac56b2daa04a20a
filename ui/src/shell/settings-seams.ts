// What the cards drive that other parts of the app build: hosted sync, the
// Microsoft account, folder sharing, AI-content reports and auto-sort setup.
// Until those are installed every card shows its signed-out, not-connected form.
import type { ComponentType } from 'react';
import type { LibraryProps } from './slots';

export interface SyncOutcome {
  ok: boolean;
  at: number;
  /** On failure: when failures began, the error class, code and text. */
  since?: number;
  errorClass?: string;
  code?: string | null;
  error?: string | null;
  skipped?: number;
}

export interface MsAccount { displayName: string; mail: string | null }
export interface MsImportOutcome {
  ok: boolean; at: number; meetings: number; imported: number; read: number; unmatched: number; refused: number;
  errorClass?: string; code?: string | null; explanation?: string;
}

/** `output`: the model's answer being reported, where there is one; `model`: the model that gave it. */
export interface AiReportProps { surface: string; label?: string; output?: string | null; model?: string | null }

export interface SettingsSeams {
  syncOutcome(): SyncOutcome | null;
  syncNow(userId: string): Promise<void>;
  /** The work-account card shows only when the build sets its addresses. */
  msAvailable(): boolean;
  msAccount(): Promise<MsAccount | null>;
  msConnect(): Promise<void>;
  msDisconnect(): Promise<void>;
  msImport(days: number): Promise<void>;
  msLastImport(): MsImportOutcome | null;
  openSharing(folderId: string, email?: string): void;
  AiReportButton: ComponentType<AiReportProps> | null;
  /** Whether this build has somewhere to send reports; texts about reporting show only then. */
  reportingOn(): boolean;
  /** `onSaved` flashes "Saved" after each stored change. */
  AutoSortSetup: ComponentType<LibraryProps & { onSaved: () => void }> | null;
}

const defaults: SettingsSeams = {
  syncOutcome: () => null,
  syncNow: async () => {},
  msAvailable: () => false,
  msAccount: async () => null,
  msConnect: async () => { throw new Error('Connecting a Microsoft account isn\'t available in this version yet.'); },
  msDisconnect: async () => {},
  msImport: async () => {},
  msLastImport: () => null,
  openSharing: () => {},
  AiReportButton: null,
  reportingOn: () => false,
  AutoSortSetup: null,
};

let current: SettingsSeams = defaults;
export function settingsSeams(): SettingsSeams { return current; }
export function setSettingsSeams(patch: Partial<SettingsSeams> | null): void {
  current = patch ? { ...current, ...patch } : defaults;
}
