// The page's one auto-sorter, wired to the AI routing, local storage, the
// cloud mirror and analytics.
import { CONSENT_MESSAGES, isConsentError } from '../../services/ai/errors';
import { autogenModel } from '../../services/ai/model-choice';
import { cloudConsent, ensureCloudPermission } from '../../services/ai/consent';
import { generate } from '../../services/ai/generation';
import { route } from '../../services/ai/routing';
import { kv } from '../../services/settings';
import { mirror } from '../../services/mirror';
import { track } from '../../services/track';
import { AutoSort } from './sort';

let sorter: AutoSort | null = null;
export function autoSort(): AutoSort {
  return sorter ??= new AutoSort({
    generate, track, store: kv(), now: () => Date.now(), sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    autogenModel, route: (m) => route(m), ensureConsent: (models) => ensureCloudPermission(models),
    mirrorFolder: (meetingId, folderId, expected) => mirror().meetingFolderMoved(meetingId, folderId, expected),
    consentMessage: () => (cloudConsent() === 'denied' ? CONSENT_MESSAGES.denied : CONSENT_MESSAGES.undecided),
    pauseKind: (e) => {
      const name = (e as { name?: unknown } | null)?.name;
      return name === 'NoAiError' ? 'no-ai' : name === 'QuotaError' ? 'quota' : isConsentError(e) ? 'consent' : null;
    },
  });
}
