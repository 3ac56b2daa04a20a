// The main page when the browser host goes away, over the test server that
// plays it: one banner above the greyed page with the one instruction that
// always works; the page comes back by itself only when a server proves it
// holds the page's token, and sends nothing to a server that cannot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, launch, startServer } from './support.mjs';

const STOPPED = 'Sonvel stopped. Run sonvel --browser, then open the address it prints.';
const NO_KEY = 'This tab has no key to Sonvel. Run sonvel --browser, then open the address it prints.';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function openPage(srv, query = '?token=tok') {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(`${srv.base}/${query}`);
  return { context, page };
}

test('stopped, then back with the same token: the banner pushes the page down and goes again', async () => {
  let srv = await startServer(join(OUT, 'dist'), 'tok');
  const port = Number(new URL(srv.base).port);
  const { context, page } = await openPage(srv);
  await page.getByRole('navigation', { name: 'Sidebar' }).waitFor();
  // The token left the address bar, and the origin keeps nothing of it.
  assert.equal(new URL(page.url()).search, '');
  const origin = await page.evaluate(() => JSON.stringify([{ ...sessionStorage }, { ...localStorage }]));
  assert.doesNotMatch(origin, /tok/);
  const streams = () => srv.host.clients.size;
  const banner = page.getByRole('alert', { name: 'Sonvel is not running' });
  try {
    await srv.close();
    await banner.waitFor({ timeout: 10000 });
    assert.equal((await banner.innerText()).trim(), STOPPED);
    const greyed = page.locator('[data-host-gone]');
    assert.equal(await greyed.count(), 1);
    // Below the banner, not under it.
    const b = await banner.boundingBox();
    const g = await greyed.boundingBox();
    assert.ok(g.y >= b.y + b.height - 1, `page top ${g.y} under the banner ending at ${b.y + b.height}`);

    srv = await startServer(join(OUT, 'dist'), 'tok', port);
    await banner.waitFor({ state: 'detached', timeout: 10000 });
    assert.equal(await page.locator('[data-host-gone]').count(), 0);
    // The proof came first, then the event stream opened anew.
    assert.equal(srv.host.requests[0], '/proof');
    for (let i = 0; i < 50 && streams() === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(streams(), 1);
  } finally {
    await context.close();
    await srv.close();
  }
});

test('a server on the port that cannot prove the token gets a nonce and nothing else', async () => {
  let srv = await startServer(join(OUT, 'dist'), 'tok');
  const port = Number(new URL(srv.base).port);
  const { context, page } = await openPage(srv);
  await page.getByRole('navigation', { name: 'Sidebar' }).waitFor();
  const banner = page.getByRole('alert', { name: 'Sonvel is not running' });
  try {
    await srv.close();
    await banner.waitFor({ timeout: 10000 });
    // Another start, or a stranger: either way not the page's server.
    srv = await startServer(join(OUT, 'dist'), 'another', port);
    srv.host.answers.set('host:app_version', '9.9.9');
    for (let i = 0; i < 50 && !srv.host.requests.includes('/proof'); i++) await new Promise((r) => setTimeout(r, 100));
    // Time for the page's next attempts, had it made any.
    await page.waitForTimeout(5000);
    // Fonts the banner needs may load; nothing else reaches the stranger.
    assert.deepEqual(srv.host.requests.filter((p) => !p.startsWith('/assets/')), ['/proof']);
    const proof = srv.host.heard.find((h) => h.path === '/proof');
    assert.equal(proof.token, null);
    assert.match(proof.query, /^\?nonce=[0-9a-f]{64}$/);
    assert.ok(srv.host.heard.every((h) => h.token === null && !/tok/.test(h.query)));
    assert.equal((await banner.innerText()).trim(), STOPPED);
  } finally {
    await context.close();
    await srv.close();
  }
});

test('a page opened without its token asks for the printed address and sends nothing', async () => {
  const srv = await startServer(join(OUT, 'dist'), 'tok');
  const { context, page } = await openPage(srv, '');
  try {
    const banner = page.getByRole('alert', { name: 'No key to Sonvel' });
    await banner.waitFor({ timeout: 10000 });
    assert.equal((await banner.innerText()).trim(), NO_KEY);
    assert.deepEqual(srv.host.requests.filter((p) => p.startsWith('/ipc/') || p === '/events' || p === '/proof'), []);
  } finally {
    await context.close();
    await srv.close();
  }
});
