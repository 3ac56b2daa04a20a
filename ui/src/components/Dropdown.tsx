// A button's drop-down of choices: a press outside or Escape closes it, and
// the first choice takes the focus when it opens.
import { useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';

export function useDropdown() {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => { if (!box.current?.contains(e.target as Node)) setOpen(false); };
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); setOpen(false); } };
    window.addEventListener('mousedown', down);
    window.addEventListener('keydown', key, true);
    box.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    return () => { window.removeEventListener('mousedown', down); window.removeEventListener('keydown', key, true); };
  }, [open]);
  return { open, setOpen, box };
}

/**
 * The tooltip of a button that opens a menu: none while the menu is open, as
 * the tooltip would show under the pointer, over the menu's first item.
 */
export const triggerTip = (open: boolean, tip: string): string | undefined => (open ? undefined : tip);

export function DropdownChoices({ label, width, choices }: {
  label: string; width: string;
  choices: { label: string; hint: string; icon: ComponentType<{ size?: number; className?: string }>; onClick: () => void }[];
}): ReactNode {
  return (
    <div role="menu" aria-label={label}
      className={`absolute right-0 top-full z-30 mt-1 ${width} rounded-[var(--radius)] border border-border bg-card py-1 shadow-lg`}>
      {choices.map((c) => (
        <button key={c.label} type="button" role="menuitem" className="flex w-full gap-2 px-3 py-2 text-left hover:bg-muted focus:bg-muted"
          onClick={c.onClick}>
          <c.icon size={16} className="mt-0.5 shrink-0" aria-hidden="true" />
          <span><span className="block text-sm font-semibold">{c.label}</span>
            <span className="block text-xs text-muted-foreground">{c.hint}</span></span>
        </button>
      ))}
    </div>
  );
}
