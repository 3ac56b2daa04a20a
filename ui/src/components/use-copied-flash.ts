// The short "copied" mark after a copy to the clipboard. A view copies one
// thing (key `true`) or one of many (its id); a newer copy replaces the mark
// and restarts its time, and the timer ends with the view.
import { useCallback, useEffect, useRef, useState } from 'react';

export const COPIED_FLASH_MS = 1500;

export function useCopiedFlash<K = true>(ms = COPIED_FLASH_MS): { copied: K | null; flash: (key: K) => void } {
  const [copied, setCopied] = useState<K | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current !== null) clearTimeout(timer.current); }, []);
  const flash = useCallback((key: K) => {
    if (timer.current !== null) clearTimeout(timer.current);
    setCopied(() => key);
    timer.current = setTimeout(() => { timer.current = null; setCopied(null); }, ms);
  }, [ms]);
  return { copied, flash };
}
