// Page-test support: a static server on 127.0.0.1 for the built pages that also
// plays the browser host (/ipc, /events with the token), and headless chromium.
import { createHmac } from 'node:crypto';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

export const OUT = process.env.SONVEL_UI_OUT ?? new URL('../../../build/ui-build', import.meta.url).pathname;

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.woff': 'font/woff', '.woff2': 'font/woff2', '.png': 'image/png', '.svg': 'image/svg+xml',
};

/**
 * Serves `root`; `/ipc/<cmd>` answers through `host.answer(cmd, args)` (throw
 * a string to fail), `/events` streams what `host.send(name, payload)` sends.
 * `port` 0 takes any free one; another port serves there (a program started
 * again). `/proof` proves the token as the browser host does; the pages'
 * storage is `host.pageStorage` (seed it, or read what the page kept).
 */
export async function startServer(root, token = 'test-token', port = 0) {
  const host = {
    token,
    calls: [],
    requests: [],
    /** Every request's path, query and token header, for tests of what reached whom. */
    heard: [],
    answers: new Map(),
    clients: new Set(),
    pageStorage: {},
    /** Fakes of outside services on this origin: path prefix -> (req, res, body, url). */
    routes: new Map(),
    answer(cmd, args) {
      if (cmd === 'host:page_storage_get' && !this.answers.has(cmd)) return { ...this.pageStorage };
      if (cmd === 'host:page_storage_update' && !this.answers.has(cmd)) {
        for (const [k, v] of Object.entries(args.changes ?? {})) {
          if (v === null) delete this.pageStorage[k];
          else this.pageStorage[k] = v;
        }
        return null;
      }
      const a = this.answers.get(cmd);
      if (a === undefined) return cmd.startsWith('host:') ? null : { error: `Command ${cmd} not found` };
      return typeof a === 'function' ? a(args) : a;
    },
    send(name, payload) {
      for (const res of this.clients) res.write(`event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`);
    },
  };
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    host.requests.push(url.pathname);
    host.heard.push({ path: url.pathname, query: url.search, token: req.headers['x-sonvel-token'] ?? null });
    if (url.pathname === '/proof') {
      const proof = createHmac('sha256', token).update(url.searchParams.get('nonce') ?? '').digest('hex');
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ ok: true, value: proof }));
      return;
    }
    if (url.pathname.startsWith('/ipc/')) {
      if (req.headers['x-sonvel-token'] !== token) { res.writeHead(401); res.end(); return; }
      let body = '';
      for await (const c of req) body += c;
      const cmd = decodeURIComponent(url.pathname.slice(5));
      const args = JSON.parse(body || '{}');
      host.calls.push({ cmd, args });
      const a = await host.answer(cmd, args);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(a && typeof a === 'object' && 'error' in a ? { ok: false, error: a.error } : { ok: true, value: a ?? null }));
      return;
    }
    for (const [prefix, route] of host.routes) {
      if (!url.pathname.startsWith(prefix)) continue;
      let body = '';
      for await (const c of req) body += c;
      await route(req, res, body, url);
      return;
    }
    if (url.pathname === '/events') {
      if (url.searchParams.get('token') !== token) { res.writeHead(401); res.end(); return; }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.write(': open\n\n');
      host.clients.add(res);
      req.on('close', () => host.clients.delete(res));
      return;
    }
    let path = normalize(decodeURIComponent(url.pathname));
    if (path.includes('..')) { res.writeHead(403); res.end(); return; }
    if (path === '/') path = '/index.html';
    try {
      const data = await readFile(join(root, path));
      res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
      res.end(data);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base, host,
    close: () => new Promise((r) => { for (const c of host.clients) c.end(); server.close(r); server.closeAllConnections(); }),
  };
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

/**
 * What the page kept under `key`, once it is `expected` (a value, or a test
 * of the value) or after `timeout`: the page's writes reach the host shortly
 * after they are made.
 */
export async function kept(srv, key, expected, timeout = 3000) {
  const now = () => srv.host.pageStorage[key] ?? null;
  const done = typeof expected === 'function' ? () => expected(now()) : () => now() === expected;
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && !done()) await new Promise((r) => setTimeout(r, 20));
  return now();
}

/** Collects console errors and policy violations of a page. */
export function watchErrors(page) {
  const errors = [];
  // Failed loads are judged by their responses below (the browser's own favicon probe aside).
  page.on('console', (m) => { if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(m.text()); });
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) errors.push(`${r.status()} ${r.url()}`);
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  return errors;
}
