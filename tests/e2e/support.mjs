// What the whole-program page tests share: starting `sonvel` in browser-host
// mode until it prints its address, headless chromium, a fake model router
// and an orderly stop.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** Starts sonvel with `env`; resolves with the child and {address, port, token}. */
export function startBrowserHost(env) {
  const child = spawn(process.env.SONVEL, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const printed = new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address printed: ${out}`)), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/Sonvel browser host: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/);
      if (m) { clearTimeout(timer); resolve({ address: m[1], port: Number(m[2]), token: m[3] }); }
    });
    child.on('exit', (code) => reject(new Error(`sonvel ended with ${code}: ${out}`)));
  });
  return { child, printed };
}

export function launchChromium(chromium) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

/**
 * SIGTERM, then wait for the exit; a program still running 20 s later is
 * killed and the test fails, instead of the whole file hanging until the
 * ctest timeout.
 */
export async function stopSonvel(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', () => r(true)));
  child.kill('SIGTERM');
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r(false), 20000); });
  const inTime = await Promise.race([ended, late]);
  clearTimeout(timer);
  if (!inTime) {
    child.kill('SIGKILL');
    await ended;
    throw new Error('sonvel did not end within 20 s of SIGTERM');
  }
}

/**
 * sonvel --browser on new, empty data and home folders (the variables in
 * `unset` taken out of its environment) and headless chromium; `stop` ends
 * both and removes the folders.
 */
export async function startOnEmptyFolders(chromium, prefix, { unset = ['DISPLAY', 'WAYLAND_DISPLAY'] } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), `${prefix}-`));
  const homeDir = mkdtempSync(join(tmpdir(), `${prefix}-home-`));
  const env = { ...process.env, SONVEL_DATA_DIR: dataDir, HOME: homeDir };
  for (const name of unset) delete env[name];
  const started = startBrowserHost(env);
  let browser;
  const stop = async () => {
    await browser?.close();
    await stopSonvel(started.child);
    for (const d of [dataDir, homeDir]) rmSync(d, { recursive: true, force: true });
  };
  try {
    const { address } = await started.printed;
    browser = await launchChromium(chromium);
    return { address, browser, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** A command through the page's own host connection; a failure throws its text. */
export const pageIpc = (page, cmd, args = {}) => page.evaluate(async ([cmd, args]) => {
  const r = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': sessionStorage.getItem('sonvel-host-token') },
    body: JSON.stringify(args),
  });
  const a = await r.json();
  if (!a.ok) throw new Error(String(a.error));
  return a.value;
}, [cmd, args]);

/** Polls `fn` every 100 ms until it gives a truthy value, failing after `ms`. */
export async function until(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A fake model router on 127.0.0.1: `answer(req, res, body)` replies to chat
 * completions (the request's JSON body parsed), anything else is a 404. */
export function startFakeRouter(answer) {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      if (!req.url.endsWith('/chat/completions')) { res.writeHead(404); res.end(); return; }
      answer(req, res, JSON.parse(body));
    });
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}
