// The main page when the browser host goes away, over the test server that
// plays it: one banner over the greyed page, the page comes back by itself
// when the same program answers again on the same address, and asks for the
// new address when another start (another token) answers there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, launch, startServer } from './support.mjs';

const STOPPED = 'Sonvel stopped. Start it again with sonvel --browser; this page reconnects by itself.';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test('stopped, back with the same token, then started again with another', async () => {
  let srv = await startServer(join(OUT, 'dist'), 'tok');
  const port = Number(new URL(srv.base).port);
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(`${srv.base}/?token=tok`);
  await page.getByRole('navigation', { name: 'Sidebar' }).waitFor();
  // The page's event streams on whichever server answers now.
  const streams = () => srv.host.clients.size;
  const banner = page.getByRole('alert', { name: 'Sonvel is not running' });
  try {
    await srv.close();
    await banner.waitFor({ timeout: 10000 });
    assert.equal((await banner.innerText()).trim(), STOPPED);
    assert.equal(await page.locator('[data-host-gone]').count(), 1);

    srv = await startServer(join(OUT, 'dist'), 'tok', port);
    await banner.waitFor({ state: 'detached', timeout: 10000 });
    assert.equal(await page.locator('[data-host-gone]').count(), 0);
    // Events flow again: the stream was opened anew.
    for (let i = 0; i < 50 && streams() === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(streams(), 1);

    await srv.close();
    await banner.waitFor({ timeout: 10000 });
    srv = await startServer(join(OUT, 'dist'), 'another', port);
    await page.waitForFunction(() => /Open the address it printed/.test(document.querySelector('[role="alert"][aria-label="Sonvel is not running"]')?.textContent ?? ''),
      null, { timeout: 10000 });
  } finally {
    await context.close();
    await srv.close();
  }
});
