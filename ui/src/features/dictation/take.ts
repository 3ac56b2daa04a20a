// A dictation take as the overlay shows it: the backend's events fold into
// this state; the user decides the take once (insert or cancel).

export interface Take {
  state: string;
  partial: string;
  level: number;
  notice: string | null;
  error: string | null;
  decided: boolean;
  /** The text view follows the newest text. */
  pinned: boolean;
}

export const NEW_TAKE: Take = {
  state: 'listening', partial: '', level: 0, notice: null, error: null, decided: false, pinned: true,
};

const RESETS = new Set(['listening', 'preparing', 'starting']);

/** A new state; the reset states begin a new take. */
export function withState(take: Take, state: string): Take {
  if (!RESETS.has(state)) return { ...take, state };
  return { ...take, state, decided: false, pinned: true, notice: null, error: null, partial: '' };
}

/** The take once decided, or null when it was decided before (nothing to send). */
export function decide(take: Take): Take | null {
  return take.decided ? null : { ...take, decided: true };
}

/** The filled share of the level bar, as a whole percentage. */
export function levelPercent(level: number): number {
  const v = Number.isFinite(level) ? Math.min(Math.max(level, 0), 1) : 0;
  return Math.round(v * 100);
}

export type Dot = 'danger' | 'danger-pulse' | 'accent';

export function takeLook(take: Take): { title: string; dot: Dot; text: string; placeholder: boolean } {
  const busy = take.state === 'preparing' || take.state === 'starting';
  const title = take.error ? 'Couldn’t start'
    : take.state === 'transcribing' ? 'Transcribing…'
      : busy ? 'Getting ready…' : 'Listening';
  // States the overlay does not know look like "listening".
  const dot: Dot = take.error ? 'danger' : take.state === 'transcribing' ? 'accent' : 'danger-pulse';
  if (take.error) return { title, dot, text: take.error, placeholder: false };
  if (take.partial) return { title, dot, text: take.partial, placeholder: false };
  return { title, dot, text: take.state === 'transcribing' ? 'Finishing up…' : 'Speak now…', placeholder: true };
}

/** Pinned while the view's bottom is less than 8 px from the end. */
export function pinnedAt(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - (scrollTop + clientHeight) < 8;
}
