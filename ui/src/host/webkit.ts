// Host inside the desktop window: calls go through the WebKit script message
// handler with the per-launch key; events arrive through window.__sonvelEvent.
import { type Answer, EventListeners, type Host, hostOperations, localFilePath, settleAnswer } from './contract';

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

export function createWebKitHost(win: Window = window): Host {
  const launch = win.__SONVEL__ as SonvelLaunch;
  const listeners = new EventListeners();

  win.__sonvelEvent = (name, payload) => listeners.deliver(name, payload);

  const invoke = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    const handler = win.webkit?.messageHandlers?.sonvel;
    if (!handler) throw 'host unavailable';
    let answer: Answer;
    try {
      answer = (await handler.postMessage({ key: launch.key, cmd, args: args ?? {} })) as Answer;
    } catch (e) {
      throw e instanceof Error ? e.message : String(e);
    }
    return settleAnswer(answer);
  };

  const listen = async (event: string, handler: (payload: unknown) => void) => listeners.add(event, handler);
  return {
    kind: 'webkit',
    invoke,
    listen,
    fileUrl: (path) => localFilePath(path),
    ...hostOperations(invoke, launch.label, listen),
    appVersion: async () => launch.version,
  };
}
