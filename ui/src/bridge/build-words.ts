// Texts that send the user to something this build may not have: a local
// model to download, a source of updates. Each text has its full wording,
// shown where the build offers the thing, and a wording without it, so no
// page points at a card that can only say "Not available in this build".
import { buildOffers, type BuildOffers } from './config';
import { DEVICE_WORD } from './platform';

export const NO_UPDATE_SOURCE = 'This build has no update source; update Sonvel where you installed it.';

interface OfferedText { needs: keyof BuildOffers; full: string; without: string }

export const OFFERED_TEXTS = {
  summaryNoAi: {
    needs: 'localModels',
    full: 'To generate: sign in for free monthly AI, add your own key, or download a local model',
    without: 'To generate: sign in for free monthly AI or add your own key',
  },
  actionItemsNoAi: {
    needs: 'localModels',
    full: 'To generate: sign in for free monthly AI, add your own key, or pick a local model.',
    without: 'To generate: sign in for free monthly AI or add your own key.',
  },
  workflowBlockNoAi: {
    needs: 'localModels',
    full: 'Sign in for free monthly AI, add your own key in Settings, or pick a local model.',
    without: 'Sign in for free monthly AI or add your own key in Settings.',
  },
  chatWorkflowNoAi: {
    needs: 'localModels',
    full: 'To run this workflow: sign in for free monthly AI, add your own key, or pick a local model in Settings.',
    without: 'To run this workflow: sign in for free monthly AI or add your own key in Settings.',
  },
  chatNoAi: {
    needs: 'localModels',
    full: 'To chat: sign in for free monthly AI, add your own key, or download a local model.',
    without: 'To chat: sign in for free monthly AI or add your own key.',
  },
  guideAutomaticNotes: {
    needs: 'localModels',
    full: 'In Settings → New meetings, switch on auto-summaries and pick your AI — bring your own OpenRouter key, or download a local model and run everything offline. That\'s it: you\'re ready to record.',
    without: 'In Settings → New meetings, switch on auto-summaries and pick your AI — bring your own OpenRouter key. That\'s it: you\'re ready to record.',
  },
  tourYourAi: {
    needs: 'localModels',
    full: 'Download a free local model in Settings and run everything on-device — private and offline. Or use the free monthly cloud allowance when you sign in, or your own OpenRouter key. Sonvel asks before anything goes to a cloud AI model. Everything is saved as plain markdown on your device, always yours.',
    without: 'Use the free monthly cloud allowance when you sign in, or your own OpenRouter key. Sonvel asks before anything goes to a cloud AI model. Everything is saved as plain markdown on your device, always yours.',
  },
  welcomePrivate: {
    needs: 'localModels',
    full: `Recording and transcription happen locally on this ${DEVICE_WORD}. Audio is discarded after transcription. AI summaries run on a local model on this ${DEVICE_WORD}, on the free monthly cloud allowance when you sign in, or with your own API key. Sonvel asks before anything goes to a cloud AI model, and we never train on your data.`,
    without: `Recording and transcription happen locally on this ${DEVICE_WORD}. Audio is discarded after transcription. AI summaries run on the free monthly cloud allowance when you sign in, or with your own API key. Sonvel asks before anything goes to a cloud AI model, and we never train on your data.`,
  },
  toSortNoModel: {
    needs: 'localModels',
    full: 'Set up a model first (Settings → AI): a free local model, your own key, or sign in.',
    without: 'Set up a model first (Settings → AI): your own key, or sign in.',
  },
  importNoAi: {
    needs: 'localModels',
    full: 'No AI source available — add a key, sign in, or use a local model to structure documents.',
    without: 'No AI source available — add a key or sign in to structure documents.',
  },
  cloudConsentOnDevice: {
    needs: 'localModels',
    full: `On-device options (a local model you download in Settings) never leave this ${DEVICE_WORD} and don't need this.`,
    without: '',
  },
  speedTestNoLocal: {
    needs: 'localModels',
    full: 'Local models: download one above to test on-device speed.',
    without: '',
  },
  aboutSonvel: {
    needs: 'localModels',
    full: 'Your private, on-device meeting notetaker. Recording and transcription stay on this device; AI runs on-device, with your own key, or on the free cloud allowance you opt into.',
    without: 'Your private, on-device meeting notetaker. Recording and transcription stay on this device; AI runs with your own key, or on the free cloud allowance you opt into.',
  },
  softwareUpdate: {
    needs: 'updates',
    full: 'Sonvel checks for updates on its own and installs them the next time you open it. You can also check right now — no need to quit and reopen. Every update is signed and verified before it installs.',
    without: NO_UPDATE_SOURCE,
  },
  upToDate: {
    needs: 'updates',
    full: 'You\'re on the latest version (v{version}).',
    without: NO_UPDATE_SOURCE,
  },
} as const satisfies Record<string, OfferedText>;

export type OfferedTextName = keyof typeof OFFERED_TEXTS;

/** The text as this build can say it; `{name}` places take `fill`'s values. An empty text is left out. */
export function offeredText(name: OfferedTextName, fill: Record<string, string> = {}, offers: BuildOffers = buildOffers()): string {
  const t: OfferedText = OFFERED_TEXTS[name];
  const text = offers[t.needs] ? t.full : t.without;
  return text.replace(/\{(\w+)\}/g, (whole, key: string) => fill[key] ?? whole);
}
