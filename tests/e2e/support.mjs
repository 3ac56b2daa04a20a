// What the whole-program page tests share: starting `sonvel` in browser-host
// mode until it prints its address, headless chromium, a fake model router
// and an orderly stop.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { before, after } from 'node:test';

/** Starts sonvel with `env`; resolves with the child and {address, port, token}. */
// The token of the program started last: the page keeps its own in memory only.
let lastToken = '';

export function startBrowserHost(env) {
  const child = spawn(process.env.SONVEL, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const printed = new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address printed: ${out}`)), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/Sonvel browser host: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/);
      if (m) {
        clearTimeout(timer);
        lastToken = m[3];
        resolve({ address: m[1], port: Number(m[2]), token: m[3] });
      }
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

/**
 * The start and stop a page test file shares, as its `before` and `after`
 * hooks (node runs a file's top-level hooks as soon as they are registered,
 * so everything a start needs goes through these options, in this order).
 * Returns at once { name, dataDir, homeDir, saveDir, env }: fresh folders,
 * and `env` without a display, so sonvel serves the pages, plus the option
 * `env` (an object, or a function of the app). `before` adds
 * { sonvel, address, port, token, browser }.
 *   skip: true leaves sonvel and chromium unstarted;
 *   prepare(app): first, for what the start needs (a fake server, files);
 *   saveFolder: a fresh save folder in the setting "save_folder";
 *   settings: more settings (an object, or a function of the app), written
 *     into the database of a first start by sonvel-ipc;
 *   seed(app): then, before sonvel starts;
 *   chromium: playwright's chromium, launched once sonvel listens;
 *   ready(app): last, with sonvel listening.
 * `after` closes chromium, stops sonvel, runs cleanup(app) and removes the
 * folders.
 */
export function withSonvel(name, {
  skip = false, prepare, saveFolder = false, settings = {}, env = {}, seed, chromium, ready, cleanup,
} = {}) {
  const folder = (suffix) => mkdtempSync(join(tmpdir(), `sonvel-${name}${suffix}-`));
  const app = { name, dataDir: folder(''), homeDir: folder('-home'), saveDir: saveFolder ? folder('-save') : undefined };
  app.env = { ...process.env, SONVEL_DATA_DIR: app.dataDir, HOME: app.homeDir,
    ...(typeof env === 'function' ? env(app) : env) };
  delete app.env.DISPLAY;
  delete app.env.WAYLAND_DISPLAY;

  before(async () => {
    if (skip) return;
    await prepare?.(app);
    const values = { ...(app.saveDir ? { save_folder: app.saveDir } : {}),
      ...(typeof settings === 'function' ? settings(app) : settings) };
    if (Object.keys(values).length) {
      // The first start makes the database.
      execFileSync(process.env.SONVEL_IPC, ['get_close_to_tray'], { env: app.env });
      const quoted = (v) => `'${String(v).replaceAll("'", "''")}'`;
      execFileSync('sqlite3', [join(app.dataDir, 'sonvel.db'), ...Object.entries(values).map(([k, v]) =>
        `INSERT OR REPLACE INTO settings(key, value) VALUES (${quoted(k)}, ${quoted(v)})`)]);
    }
    await seed?.(app);
    const started = startBrowserHost(app.env);
    app.sonvel = started.child;
    Object.assign(app, await started.printed);
    if (chromium) app.browser = await launchChromium(chromium);
    await ready?.(app);
  });

  after(async () => {
    await app.browser?.close();
    await stopSonvel(app.sonvel);
    await cleanup?.(app);
    for (const d of [app.dataDir, app.homeDir, app.saveDir]) if (d) rmSync(d, { recursive: true, force: true });
  });
  return app;
}

/** A meeting stored by sonvel-ipc with `env` (before sonvel starts, say); answers the stored record. */
export const saveMeeting = (env, input) => JSON.parse(execFileSync(process.env.SONVEL_IPC, ['save_meeting', JSON.stringify({
  input: { project_id: null, notes: '', summary: '', images: [], attendees: null, ...input },
})], { env }).toString());

/** A new page on the main window, past the welcome page; its script errors collect in `errors`. */
export async function openMainWindow(app) {
  const page = await app.browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(app.address, { waitUntil: 'load' });
  return { page, errors };
}

/** A command from the page's origin with the running program's token; a failure throws its text. */
export const pageIpc = (page, cmd, args = {}) => page.evaluate(async ([cmd, args, token]) => {
  const r = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': token },
    body: JSON.stringify(args),
  });
  const a = await r.json();
  if (!a.ok) throw new Error(String(a.error));
  return a.value;
}, [cmd, args, lastToken]);

/** What the pages kept under `key` in the data folder's copy of their storage; null when absent. */
export function keptItem(dataDir, key) {
  try {
    return JSON.parse(readFileSync(join(dataDir, 'page-storage.json'), 'utf8'))[key] ?? null;
  } catch {
    return null;
  }
}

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
