// The pages' calls to system-wide dictation and the Meeting Copilot (the
// settings cards and the dictation overlay): status reads that never throw,
// and switches and decisions that report their use.
import {
  cancelDictation, copilotShow, copilotStatus, dictationStatus, finishDictation, setCopilotEnabled, setDictationEnabled,
  setDictationShortcut, triggerDictation,
} from '../../bridge/commands.gen';
import { track } from '../../services/track';

export interface DictationStatus { supported: boolean; enabled: boolean; shortcut: string; accessibility: boolean }
export interface CopilotStatus { supported: boolean; enabled: boolean; shortcut: string; visible: boolean }

const flag = (o: Record<string, unknown>, k: string) => o[k] === true;
const text = (o: Record<string, unknown>, k: string) => (typeof o[k] === 'string' ? (o[k] as string) : '');

/** The status, or "not supported" when the read fails (the card then stays hidden). */
export async function readDictationStatus(): Promise<DictationStatus> {
  try {
    const o = ((await dictationStatus<unknown>()) ?? {}) as Record<string, unknown>;
    return { supported: flag(o, 'supported'), enabled: flag(o, 'enabled'), shortcut: text(o, 'shortcut'), accessibility: flag(o, 'accessibility') };
  } catch {
    return { supported: false, enabled: false, shortcut: '', accessibility: false };
  }
}

export async function readCopilotStatus(): Promise<CopilotStatus> {
  try {
    const o = ((await copilotStatus<unknown>()) ?? {}) as Record<string, unknown>;
    return { supported: flag(o, 'supported'), enabled: flag(o, 'enabled'), shortcut: text(o, 'shortcut'), visible: flag(o, 'visible') };
  } catch {
    return { supported: false, enabled: false, shortcut: '', visible: false };
  }
}

const used = (action: string) => track('feature_used', { feature: 'dictation', action });

export async function switchDictation(enabled: boolean): Promise<void> {
  used(enabled ? 'enabled' : 'disabled');
  await setDictationEnabled({ enabled });
}

/** The overlay's decisions on a take; the backend owns it, so failures change nothing here. */
export function insertDictation(): void {
  used('inserted');
  finishDictation().catch(() => {});
}

export function cancelDictationTake(): void {
  used('cancelled');
  cancelDictation().catch(() => {});
}

export const setDictationHotkey = (shortcut: string) => setDictationShortcut({ shortcut });
export const tryDictation = () => triggerDictation();
export const switchCopilot = (enabled: boolean) => setCopilotEnabled({ enabled });
export const showCopilot = () => copilotShow();

/** What turning on screen awareness means, in the settings and on the card. */
export const SCREEN_AWARENESS_NOTE =
  "Screen awareness sends a snapshot of your screen to the cloud AI model you've selected, only when you ask the copilot for help. It's off by default and never runs in the background.";
