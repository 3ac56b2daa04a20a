// Host inside the desktop window: calls go through the WebKit script message
// handler with the per-launch key; events arrive through window.__sonvelEvent.
import { type EventHandler, type Host, hostOperations, localFilePath } from './contract';

export interface SonvelLaunch { key: string; label: string; version: string }

interface WebKitBridge {
  messageHandlers: { sonvel: { postMessage(msg: unknown): Promise<unknown> } };
}

declare global {
  interface Window {
    __SONVEL__?: SonvelLaunch;
    __sonvelEvent?: (name: string, payload: unknown) => void;
    webkit?: WebKitBridge;
  }
}

type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };

export function createWebKitHost(win: Window = window): Host {
  const launch = win.__SONVEL__ as SonvelLaunch;
  const listeners = new Map<string, Set<EventHandler>>();

  win.__sonvelEvent = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const h of [...set]) {
      try { h(payload); } catch (e) { console.error(`[ui] listener of ${name} failed`, e); }
    }
  };

  const invoke = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    const handler = win.webkit?.messageHandlers?.sonvel;
    if (!handler) throw 'host unavailable';
    let answer: Answer;
    try {
      answer = (await handler.postMessage({ key: launch.key, cmd, args: args ?? {} })) as Answer;
    } catch (e) {
      throw e instanceof Error ? e.message : String(e);
    }
    if (answer && answer.ok === true) return answer.value ?? null;
    if (answer && answer.ok === false) throw answer.error;
    throw 'malformed host answer';
  };

  return {
    kind: 'webkit',
    invoke,
    listen: async (event, handler) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      // Wrap so the same handler may be subscribed twice and removed once each.
      const entry: EventHandler = (p) => handler(p);
      set.add(entry);
      return () => { set!.delete(entry); };
    },
    fileUrl: (path) => localFilePath(path),
    ...hostOperations(invoke, launch.label),
    appVersion: async () => launch.version,
  };
}
