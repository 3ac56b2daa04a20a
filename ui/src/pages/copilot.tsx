// Meeting Copilot overlay window: its styles, what it installs, and the card.
import '../shell/styles.css';
import './overlay.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Copilot } from '../features/copilot/views';
import { wireCopilot } from './copilot-wiring';
import { host } from '../host';
import { setSettingsStore } from '../services/kv-store';
import { startPageStorage } from '../services/page-storage';

void startPageStorage(host(), window, setSettingsStore).then(() => {
  wireCopilot();
  createRoot(document.getElementById('root')!).render(<StrictMode><Copilot /></StrictMode>);
});
