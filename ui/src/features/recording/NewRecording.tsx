// "New Recording" with its menu of other ways to start: a voice memo or a blank note.
import { ChevronDown, FileText, Mic, Radio } from 'lucide-react';
import type { ShellActions } from '../../shell/slots';
import { DropdownChoices, triggerTip, useDropdown } from '../../components/Dropdown';

const CHOICES = [
  { label: 'Record meeting', hint: 'Capture a live conversation, transcribed on your device', icon: Radio, run: 'startRecording' },
  { label: 'Voice memo', hint: 'A quick mic-only recording — the transcript becomes your note', icon: Mic, run: 'startMemo' },
  { label: 'Blank note', hint: 'Start typing straight away — no recording', icon: FileText, run: 'newBlankNote' },
] as const;

export function NewRecording({ actions, tour }: { actions: ShellActions; tour?: string }) {
  const { open, setOpen, box } = useDropdown();
  return (
    <div ref={box} className="relative flex">
      <button type="button" className="btn-primary flex-1 rounded-r-none" data-tour-id={tour} onClick={() => actions.startRecording()}>
        <Radio size={15} aria-hidden="true" /> New Recording
      </button>
      <button type="button" className="btn-primary rounded-l-none border-l border-l-black/10 px-2" aria-label="More ways to create"
        title={triggerTip(open, 'Record meeting · Voice memo · Blank note')} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <ChevronDown size={15} />
      </button>
      {open && (
        <DropdownChoices label="More ways to create" width="w-72"
          choices={CHOICES.map((c) => ({ ...c, onClick: () => { setOpen(false); actions[c.run](); } }))} />
      )}
    </div>
  );
}
