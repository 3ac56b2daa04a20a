// Meeting Copilot overlay page: a card in a transparent window.
import '../shell/styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { host } from '../host';
import { resizeGrip } from '../shell/grip';
import { StaticMark } from '../shell/Spark';
import { loadCloudKey } from '../shell/ai/routing';

// The own cloud key is read at start and again when a request starts.
void loadCloudKey();

export const COPILOT_MIN = { width: 340, height: 220 };

function Copilot() {
  const win = host().window;
  return (
    <div className="relative flex h-full flex-col rounded-2xl border border-border bg-card/95 p-3 text-card-foreground shadow-lg"
      onMouseDown={(e) => { if (e.button === 0) void win.startDragging().catch(() => {}); }}>
      <div className="flex items-center gap-2 text-sm font-semibold">
        <StaticMark size={16} glow />
        <span>Meeting Copilot</span>
      </div>
      <div className="resize-grip" aria-label="Resize" onMouseDown={(e) => e.stopPropagation()}
        onPointerDown={resizeGrip(win, { min: COPILOT_MIN })} />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<StrictMode><Copilot /></StrictMode>);
