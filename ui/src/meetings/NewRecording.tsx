// "New Recording" with its menu of other ways to start: a voice memo or a blank note.
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, FileText, Mic, Radio } from 'lucide-react';
import type { ShellActions } from '../shell/slots';

const CHOICES = [
  { label: 'Record meeting', hint: 'Capture a live conversation, transcribed on your device', icon: Radio, run: 'startRecording' },
  { label: 'Voice memo', hint: 'A quick mic-only recording — the transcript becomes your note', icon: Mic, run: 'startMemo' },
  { label: 'Blank note', hint: 'Start typing straight away — no recording', icon: FileText, run: 'newBlankNote' },
] as const;

export function NewRecording({ actions, tour }: { actions: ShellActions; tour?: string }) {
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
  return (
    <div ref={box} className="relative flex">
      <button type="button" className="btn-primary flex-1 rounded-r-none" data-tour-id={tour} onClick={() => actions.startRecording()}>
        <Radio size={15} aria-hidden="true" /> New Recording
      </button>
      <button type="button" className="btn-primary rounded-l-none border-l border-l-black/10 px-2" aria-label="More ways to create"
        title="Record meeting · Voice memo · Blank note" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <ChevronDown size={15} />
      </button>
      {open && (
        <div role="menu" aria-label="More ways to create"
          className="absolute right-0 top-full z-30 mt-1 w-72 rounded-[var(--radius)] border border-border bg-card py-1 shadow-lg">
          {CHOICES.map((c) => (
            <button key={c.label} type="button" role="menuitem" className="flex w-full gap-2 px-3 py-2 text-left hover:bg-muted focus:bg-muted"
              onClick={() => { setOpen(false); actions[c.run](); }}>
              <c.icon size={16} className="mt-0.5 shrink-0" aria-hidden="true" />
              <span><span className="block text-sm font-semibold">{c.label}</span>
                <span className="block text-xs text-muted-foreground">{c.hint}</span></span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
