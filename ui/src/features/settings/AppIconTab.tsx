// The "App icon" tab: the icon the taskbar shows.
import { useState } from 'react';
import { Palette } from 'lucide-react';
import { setAppIcon } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import { Card, ErrorLine, Note, useSaved } from './pieces';

export interface IconStatus { supported: boolean; active: string }

export const APP_ICONS = [
  { id: 'default', label: 'Classic', description: 'The signature Sonvel mark — gold waves on ink.', background: '#0d0d0d', bars: '#efd465' },
  { id: 'aqua', label: 'Ocean', description: 'The same mark, re-tuned to a cool teal.', background: '#0d0d0d', bars: '#65ddef' },
  { id: 'coral', label: 'Coral', description: 'Warm coral waves for a friendlier look.', background: '#0d0d0d', bars: '#ef7f65' },
  { id: 'violet', label: 'Violet', description: 'A bold violet take on the waveform.', background: '#0d0d0d', bars: '#ba65ef' },
] as const;

export function AppIconTab({ status, onChange }: { status: IconStatus; onChange: (s: IconStatus) => void }) {
  const saved = useSaved();
  const [error, setError] = useState<string | null>(null);
  return (
    <Card icon={<Palette size={18} />} title="App icon" description="Give the taskbar a fresh coat. Applies to Sonvel's icon while it's running.">
      <ul className="grid grid-cols-2 gap-3">
        {APP_ICONS.map((i) => (
          <li key={i.id} className="flex flex-col gap-2 rounded border border-border p-3">
            <div className="flex h-16 w-16 items-end justify-center gap-[3px] rounded-xl pb-4" style={{ background: i.background }} aria-hidden="true">
              {[14, 22, 30, 20, 11].map((h, n) => <span key={n} style={{ width: 3.5, height: h, borderRadius: 2, background: i.bars }} />)}
            </div>
            <span className="font-medium">{i.label}</span>
            <Note>{i.description}</Note>
            {status.active === i.id ? <span className="text-xs font-medium text-success"> Applied</span> : (
              <button type="button" className="btn self-start"
                onClick={() => { setAppIcon({ id: i.id }).then(() => { onChange({ ...status, active: i.id }); setError(null); saved(); }, (e) => setError(errorText(e))); }}>Apply</button>
            )}
          </li>
        ))}
      </ul>
      <ErrorLine text={error} />
      <Note>This changes the icon in your taskbar and window switcher while Sonvel is open. The icon in your application menu stays the classic mark.</Note>
    </Card>
  );
}
