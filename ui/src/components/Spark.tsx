// The product mark: a four-pointed star, animated by state and motion dial,
// and the plain mark used where no spark is wanted.
import type { CSSProperties } from 'react';

export const STAR_PATH = 'M32 5 Q37 27 59 32 Q37 37 32 59 Q27 37 5 32 Q27 27 32 5 Z';

export type SparkState = 'idle-breathe' | 'blink' | 'dart' | 'celebrate-burst' | 'think' | 'shy' | 'point';
export type Dial = 0 | 1 | 2 | 3;

const NAMES: Record<SparkState, string> = {
  'idle-breathe': 'Spark',
  blink: 'Spark',
  shy: 'Spark',
  dart: 'Spark pointing you somewhere',
  'celebrate-burst': 'Success',
  think: 'Working',
  point: 'Spark pointing the way',
};

export function sparkName(state: SparkState): string { return NAMES[state]; }

export function amplitude(dial: Dial): number {
  return dial === 3 ? 1 : dial === 2 ? 0.6 : dial === 1 ? 0.28 : 0;
}

function reducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' &&
    window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** Dial-0 drawing: the star in the ink colour on a rounded tile. */
export function StaticMark({ size = 16, glow = false, decorative = false }: { size?: number; glow?: boolean; decorative?: boolean }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" className="amp-static"
      {...(decorative ? { 'aria-hidden': true } : { role: 'img', 'aria-label': 'Spark' })}>
      {glow && <circle cx="32" cy="32" r="30" fill="var(--color-primary)" opacity="0.32" />}
      <rect x="3" y="3" width="58" height="58" rx="16" fill="var(--color-primary)" />
      <path d={STAR_PATH} fill="var(--color-primary-foreground)" />
    </svg>
  );
}

/** Accessible naming of a mark: hidden when decorative, else the given label or the state's name. */
export function sparkLabelProps(state: SparkState, decorative = false, label?: string) {
  return decorative ? { 'aria-hidden': true as const } : { role: 'img', 'aria-label': label ?? NAMES[state] };
}

export function Spark({ state = 'idle-breathe', size = 64, dial = 2, decorative = false, label }: {
  state?: SparkState; size?: number; dial?: Dial; decorative?: boolean; label?: string;
}) {
  const still = dial === 0 || reducedMotion();
  const naming = sparkLabelProps(state, decorative, label);
  if (still) {
    return <span {...naming} data-spark="still"><StaticMark size={size} decorative /></span>;
  }
  const amp = amplitude(dial);
  const style = { '--amp': String(amp), width: size, height: size } as CSSProperties;
  const cls = dial === 1 ? 'amp-spark amp-spark--slow' : `amp-spark amp-spark--${state}`;
  return (
    <span {...naming} data-spark={state} className="amp-spark-wrap" style={style}>
      <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
        <circle className="amp-spark-glow" cx="32" cy="32" r="26" fill="var(--color-primary)" />
        <g className={cls}>
          <path d={STAR_PATH} fill="var(--color-primary)" stroke="var(--color-primary-foreground)" strokeWidth="2.5" strokeLinejoin="round" />
        </g>
        {state === 'think' && <circle className="amp-spark-orbit" cx="32" cy="6" r="3" fill="var(--color-accent)" />}
        {state === 'celebrate-burst' && (
          <g className="amp-spark-rays" stroke="var(--color-primary)" strokeWidth="2" strokeLinecap="round">
            <path d="M32 0 V4 M64 32 H60 M32 64 V60 M0 32 H4" />
          </g>
        )}
        {state === 'point' && <path className="amp-spark-pointer" d="M54 46 L62 54" stroke="var(--color-primary-foreground)" strokeWidth="2.5" />}
      </svg>
    </span>
  );
}

/** Plain mark: a circle in the primary colour with a centred dot (22 % of the size, at least 4 px). */
export function PlainMark({ size = 44 }: { size?: number }) {
  const dot = Math.max(4, size * 0.22);
  return (
    <span aria-hidden="true" data-mark="plain" className="inline-flex items-center justify-center rounded-full bg-primary"
      style={{ width: size, height: size }}>
      <span className="rounded-full bg-foreground" style={{ width: dot, height: dot }} />
    </span>
  );
}
