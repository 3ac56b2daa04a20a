// Motion settings of the page: the dial (0 = still), the system's reduced
// motion, and whether milestone cards may be reported. Set at the page root.
import { createContext, useContext, useEffect, type ReactNode } from 'react';
import type { Dial } from './Spark';

export interface Motion { dial: Dial; reducedMotion: boolean; moments: boolean }

function systemReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' &&
    window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

const MotionContext = createContext<Motion>({ dial: 2, reducedMotion: false, moments: true });

export function useMotion(): Motion { return useContext(MotionContext); }

export function MotionProvider({ dial, children }: { dial: Dial; children: ReactNode }) {
  useEffect(() => { document.documentElement.dataset.amp = String(dial); }, [dial]);
  return (
    <MotionContext.Provider value={{ dial, reducedMotion: systemReducedMotion(), moments: true }}>
      {children}
    </MotionContext.Provider>
  );
}

/** Content rendered without motion (full-screen dialogs). */
export function MotionFree({ children }: { children: ReactNode }) {
  const outer = useMotion();
  return (
    <MotionContext.Provider value={{ ...outer, dial: 0 }}>
      <div data-amp="0" data-amp-sober="">{children}</div>
    </MotionContext.Provider>
  );
}
