// The product mark: a four-pointed star, animated by state and motion dial.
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
export function StaticMark({ size = 16, glow = false }: { size?: number; glow?: boolean }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" role="img" aria-label="Spark" className="amp-static">
      {glow && <circle cx="32" cy="32" r="30" fill="var(--color-primary)" opacity="0.32" />}
      <rect x="3" y="3" width="58" height="58" rx="16" fill="var(--color-primary)" />
      <path d={STAR_PATH} fill="var(--color-primary-foreground)" />
    </svg>
  );
}

export function Spark({ state = 'idle-breathe', size = 64, dial = 2 }: { state?: SparkState; size?: number; dial?: Dial }) {
  const still = dial === 0 || reducedMotion();
  if (still) {
    return <span role="img" aria-label={NAMES[state]} data-spark="still"><StaticMark size={size} /></span>;
  }
  const amp = amplitude(dial);
  const style = { '--amp': String(amp), width: size, height: size } as CSSProperties;
  const cls = dial === 1 ? 'amp-spark amp-spark--slow' : `amp-spark amp-spark--${state}`;
  return (
    <span role="img" aria-label={NAMES[state]} data-spark={state} className="amp-spark-wrap" style={style}>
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
