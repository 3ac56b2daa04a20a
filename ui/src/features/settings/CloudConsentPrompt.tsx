// "Allow cloud AI?" dialog: installed by the main page as the permission prompt.
import { useEffect, useRef, useState } from 'react';
import { registerPermissionPrompt } from '../../services/ai/consent';
import { host } from '../../host';
import { services } from '../../bridge/config';
import { DEVICE_WORD } from '../../bridge/platform';
import { offeredText } from '../../bridge/build-words';

export const consentParagraphs = () => [
  `Summaries, chat, task extraction, Copilot and automations can run on a cloud AI model. When they do, the text they work on (such as your transcript, notes, the names in them, your question, your workspace and folder briefs, and any screenshot you attach) is sent from this ${DEVICE_WORD} to Zelk's server and on to OpenRouter, which passes it to the company behind the model you picked (for example Anthropic, OpenAI or Google) to generate the answer. With your own OpenRouter key it goes straight to OpenRouter. Nothing is sent until you allow it, and automatic steps (like naming a new meeting) wait until you've answered.`,
  [`Zelk doesn't sell this content or use it for advertising.`, offeredText('cloudConsentOnDevice')].filter(Boolean).join(' '),
];

export function CloudConsentPrompt() {
  const [open, setOpen] = useState(false);
  const resolver = useRef<((v: boolean) => void) | null>(null);

  useEffect(() => registerPermissionPrompt(() => new Promise<boolean>((resolve) => {
    resolver.current = resolve;
    setOpen(true);
  })), []);

  const answer = (v: boolean) => {
    setOpen(false);
    resolver.current?.(v);
    resolver.current = null;
  };

  if (!open) return null;
  const privacy = services().webAppUrl ? `${services().webAppUrl}/privacy` : '';
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" role="presentation">
      <div role="dialog" aria-modal="true" aria-labelledby="cloud-consent-title"
        className="max-w-lg rounded-[var(--radius)] bg-card p-6 text-card-foreground shadow-xl">
        <h2 id="cloud-consent-title" className="text-lg font-bold">Allow cloud AI?</h2>
        <p className="text-sm text-muted-foreground">Your meeting text is shared with an AI provider</p>
        {consentParagraphs().map((p) => <p key={p.slice(0, 16)} className="mt-3 text-sm">{p}</p>)}
        <p className="mt-3 text-sm">
          You can change this any time in Settings → Recording → Privacy &amp; consent.{' '}
          {privacy && (
            <a href={privacy} className="text-accent underline"
              onClick={(e) => { e.preventDefault(); void host().openUrl(privacy).catch(() => {}); }}>Privacy policy</a>
          )}
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded-[var(--radius)] border border-border px-4 py-2" onClick={() => answer(false)}>Not now</button>
          <button type="button" className="rounded-[var(--radius)] bg-primary px-4 py-2 font-semibold text-primary-foreground" onClick={() => answer(true)}>Allow</button>
        </div>
      </div>
    </div>
  );
}
