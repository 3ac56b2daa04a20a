// Main window page. In the browser host the page's local storage is first
// put back from the host's copy (a new port is a new origin), then mirrored.
import '../shell/styles.css';
import '../shell/fonts.css';
import { host } from '../host';
import { hostPageStorage, mirroredStore, restorePageStorage } from '../shell/page-storage';
import { setSettingsStore } from '../shell/kv-store';
import { startMainWindow } from './main-window';

async function start(): Promise<void> {
  const h = host();
  if (h.kind === 'http') {
    const kept = hostPageStorage((cmd, args) => h.invoke(cmd, args));
    await restorePageStorage(window.localStorage, kept);
    const store = mirroredStore(window.localStorage, kept, (fn) => { window.setTimeout(fn, 300); });
    setSettingsStore(store);
    // Writes of the other pages of this origin, and the last ones before the tab goes.
    window.addEventListener('storage', (e) => { if (e.storageArea === window.localStorage) store.changed(); });
    window.addEventListener('pagehide', () => store.flush());
  }
  startMainWindow(document.getElementById('root')!);
}

void start();
