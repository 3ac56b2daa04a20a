// The pages' calls to system-wide dictation and the Meeting Copilot: status
// reads that never throw, and switches that report their use.
import {
  copilotShow, copilotStatus, dictationStatus, setCopilotEnabled, setDictationEnabled, setDictationShortcut, triggerDictation,
} from '../bridge/commands.gen';
import { track } from './track';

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

export async function switchDictation(enabled: boolean): Promise<void> {
  await setDictationEnabled({ enabled });
  track('feature_used', { feature: 'dictation', action: enabled ? 'enabled' : 'disabled' });
}

export const setDictationHotkey = (shortcut: string) => setDictationShortcut({ shortcut });
export const tryDictation = () => triggerDictation();
export const switchCopilot = (enabled: boolean) => setCopilotEnabled({ enabled });
export const showCopilot = () => copilotShow();
