// Rules of the welcome and milestone cards, without the page: when a welcome
// card shows, how loud a milestone celebrates, and what the kinds are called.
import type { KeyValueStore } from '../../services/kv-store';

export const MOMENT_KINDS = {
  'time-saved': { title: 'Time saved', accent: false,
    description: 'A team avoids manual work, repetitive admin or slow document handling.' },
  'capability-unlocked': { title: 'Capability unlocked', accent: false,
    description: 'A person can now do something faster, better or with more confidence.' },
  'decision-improved': { title: 'Decision improved', accent: false,
    description: 'A tool, dashboard or AI assistant helps someone make a clearer decision.' },
  'experience-improved': { title: 'Experience improved', accent: false,
    description: 'A client, user or employee feels the work was meaningfully easier or better.' },
  'exceptional-recognised': { title: 'Exceptional recognised', accent: true,
    description: 'Someone explicitly says the output, service or experience was exceptional.' },
} as const;

export type MomentKind = keyof typeof MOMENT_KINDS;

export function momentKind(kind: string): (typeof MOMENT_KINDS)[MomentKind] {
  if (!(kind in MOMENT_KINDS)) throw new Error(`[amp] unknown MOMENT_KIND "${kind}"`);
  return MOMENT_KINDS[kind as MomentKind];
}

/** Decides whether a welcome card shows, storing "seen" and the per-window flag when it does. */
export function welcomeShows(id: string, firstVisitOnly: boolean, local: KeyValueStore, session: KeyValueStore): boolean {
  const key = `amp:welcome:${id}`;
  const stored = local.getItem(key);
  if (stored === 'dismissed') return false;
  if (firstVisitOnly && stored === 'seen' && session.getItem(`${key}:session`) === null) return false;
  if (stored === null) local.setItem(key, 'seen');
  session.setItem(`${key}:session`, '1');
  return true;
}

export function dismissWelcome(id: string, local: KeyValueStore): void {
  local.setItem(`amp:welcome:${id}`, 'dismissed');
}

export type Rung = 0 | 1 | 2;

export function baseRung(dial: number, reducedMotion: boolean, accent: boolean): Rung {
  if (dial === 0 || reducedMotion) return 0;
  return accent && dial >= 2 ? 2 : 1;
}

/** Celebration clock of one page load: loud celebrations closer than 4 s drop to rung 1. */
export class Celebrations {
  private lastLoud = -Infinity;
  constructor(private now: () => number) {}

  /**
   * Rung of a milestone showing now; 0 for an already seen once-per-id card.
   * Marks the card seen.
   */
  rung(opts: { id: string; dial: number; reducedMotion: boolean; accent: boolean; oncePer: 'id' | 'always' },
    local: KeyValueStore): Rung {
    const key = `amp:milestone:${opts.id}`;
    if (opts.oncePer === 'id') {
      if (local.getItem(key) !== null) return 0;
      local.setItem(key, '1');
    }
    let r = baseRung(opts.dial, opts.reducedMotion, opts.accent);
    if (r === 2) {
      const t = this.now();
      if (t - this.lastLoud < 4000) r = 1;
      else this.lastLoud = t;
    }
    return r;
  }
}
