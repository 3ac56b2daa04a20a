// Errors raised by the AI layer; views show their messages.

export class NoAiError extends Error {
  override name = 'NoAiError';
  constructor() { super('no-ai'); }
}

export const QUOTA_MESSAGE =
  "You've used this month's free AI allowance. It resets on the 1st. Until then, add your own key in Settings or use an on-device model.";

export class QuotaError extends Error {
  override name = 'QuotaError';
  constructor(readonly used: number, readonly quota: number) { super(QUOTA_MESSAGE); }
}

export const CONSENT_MESSAGES = {
  undecided: 'Cloud AI needs your permission first. Allow it in Settings → Recording → Privacy & consent, or pick an on-device model.',
  denied: 'Cloud AI is off. To use it, allow it in Settings → Recording → Privacy & consent, or pick an on-device model.',
} as const;

export class AiConsentError extends Error {
  override name = 'AiConsentError';
  constructor(readonly reason: 'undecided' | 'denied') { super(CONSENT_MESSAGES[reason]); }
}

export class GenerationAbortError extends Error {
  override name = 'AbortError';
  constructor() { super('Generation cancelled'); }
}

export const isConsentError = (e: unknown) =>
  e instanceof AiConsentError || (e as { name?: unknown } | null)?.name === 'AiConsentError';
