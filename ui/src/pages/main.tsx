// Main window page: its storage first, then the window.
import '../shell/styles.css';
import '../shell/fonts.css';
import { startMainWindow } from './main-window';
import { wirePageStorage } from './main-window-wiring';

async function start(): Promise<void> {
  await wirePageStorage();
  startMainWindow(document.getElementById('root')!);
}

void start();
