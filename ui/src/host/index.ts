// Picks the host for this page: the desktop window when the launch script ran,
// otherwise the browser host. Tests install their own with setHost().
import type { Host } from './contract';
import { createHttpHost } from './http';
import { createWebKitHost } from './webkit';

let current: Host | null = null;

export function setHost(host: Host | null): void { current = host; }

export function host(): Host {
  if (!current) {
    current = typeof window !== 'undefined' && window.__SONVEL__ ? createWebKitHost() : createHttpHost();
  }
  return current;
}

export type { Host } from './contract';
