// Dictation overlay page: a small pill in a transparent window.
import '../shell/styles.css';
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { onDictationPartial, onDictationState, useHostEvent } from '../bridge/events';
import { StaticMark } from '../shell/Spark';

function Dictation() {
  const [state, setState] = useState('listening');
  const [partial, setPartial] = useState('');
  useHostEvent(onDictationState, setState);
  useHostEvent(onDictationPartial, setPartial);
  return (
    <div className="flex h-full items-center gap-2 rounded-full border border-border bg-card/95 px-3 text-sm text-card-foreground">
      <StaticMark size={16} glow />
      <span data-state={state}>{partial || state}</span>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<StrictMode><Dictation /></StrictMode>);
