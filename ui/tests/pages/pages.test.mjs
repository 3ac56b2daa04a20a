import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, kept, launch, startServer, watchErrors } from './support.mjs';

let browser;
let srv;
before(async () => {
  srv = await startServer(join(OUT, 'dist'));
  srv.host.answers.set('secret_get', null);
  browser = await launch();
});
after(async () => { await browser?.close(); await srv?.close(); });

async function open(path, { init, media } = {}) {
  srv.host.pageStorage = {};
  const context = await browser.newContext();
  const page = await context.newPage();
  if (media) await page.emulateMedia(media);
  if (init) await page.addInitScript(init);
  const errors = watchErrors(page);
  srv.host.requests.length = 0;
  await page.goto(`${srv.base}${path}?token=${srv.host.token}`);
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
  return { page, context, errors };
}

test('the three pages: titles, root, policy, tokens and motion dial', async () => {
  for (const [path, title, transparent] of [['/', 'Sonvel', false], ['/copilot.html', 'Meeting Copilot', true], ['/dictation.html', 'Dictation', true]]) {
    const { page, context, errors } = await open(path);
    const facts = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const csp = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content') ?? '';
      return {
        title: document.title, lang: document.documentElement.lang, amp: document.documentElement.dataset.amp,
        roots: document.querySelectorAll('#root').length, csp, charset: document.characterSet,
        primary: root.getPropertyValue('--color-primary').trim(), speaker3: root.getPropertyValue('--color-speaker-3').trim(),
        radius: root.getPropertyValue('--radius').trim(), fast: root.getPropertyValue('--amp-spatial-fast-duration').trim(),
        bodyBg: getComputedStyle(document.body).backgroundColor, overflow: getComputedStyle(document.body).overflow,
        url: location.href,
      };
    });
    assert.equal(facts.title, title);
    assert.equal(facts.lang, 'en');
    assert.equal(facts.amp, '2');
    assert.equal(facts.roots, 1);
    assert.equal(facts.charset, 'UTF-8');
    assert.match(facts.csp, /script-src 'self'/);
    assert.match(facts.csp, /connect-src 'self'/);
    assert.doesNotMatch(facts.csp, /unsafe/);
    assert.equal(facts.primary, '#ffd200');
    assert.equal(facts.speaker3, '#f49d25');
    assert.match(facts.radius, /^0?\.5rem$/);
    assert.match(facts.fast, /^0?\.15s$/);
    assert.equal(facts.bodyBg, transparent ? 'rgba(0, 0, 0, 0)' : 'rgb(255, 255, 255)');
    if (transparent) assert.equal(facts.overflow, 'hidden');
    // The token moved into the session and out of the address bar.
    assert.ok(!facts.url.includes('token='), facts.url);
    assert.deepEqual(errors, [], path);
    await context.close();
  }
});

test('only the main page loads the font faces', async () => {
  const main = await open('/');
  await main.page.evaluate(() => document.fonts.ready);
  const loaded = await main.page.evaluate(async () => {
    await document.fonts.load('600 16px Montserrat');
    await document.fonts.load('16px "Courier Prime"');
    return [document.fonts.check('600 16px Montserrat'), document.fonts.check('16px "Courier Prime"')];
  });
  assert.deepEqual(loaded, [true, true]);
  assert.ok(srv.host.requests.some((p) => /montserrat-latin-600-normal.*\.woff2$/.test(p)));
  await main.context.close();
  for (const path of ['/copilot.html', '/dictation.html']) {
    const { page, context } = await open(path);
    await page.evaluate(() => document.fonts.ready);
    const faces = await page.evaluate(() => document.fonts.size);
    assert.equal(faces, 0, path);
    assert.ok(!srv.host.requests.some((p) => /\.woff2?$/.test(p)), path);
    await context.close();
  }
});

const pastWelcome = () => localStorage.setItem('sonvel.onboarded', 'true');

test('reduced motion: the mark stands still and tokens switch to the sober values', async () => {
  const { page, context } = await open('/', { media: { reducedMotion: 'reduce' }, init: pastWelcome });
  assert.equal(await page.getAttribute('[data-spark]', 'data-spark'), 'still');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--amp-effect-fast-easing').trim()), 'linear');
  await context.close();
  const moving = await open('/', { init: pastWelcome });
  // The welcome card's mark points the way while motion is on.
  assert.equal(await moving.page.getAttribute('[data-spark]', 'data-spark'), 'point');
  await moving.context.close();
});

test('main page start: sibling keys copied once, own key moved to the credential store', async () => {
  srv.host.calls.length = 0;
  srv.host.answers.set('secret_set', null);
  const { page, context } = await open('/', {
    init: () => {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('qorm.onboarded', 'true');
        localStorage.setItem('sonvel.llm.apiKey', 'sk-old');
      }
    },
  });
  await kept(srv, 'sonvel.migrated.v1', 'true');
  await kept(srv, 'sonvel.llm.apiKey', null);
  const store = srv.host.pageStorage;
  assert.equal(store['sonvel.llm.apiKey'], undefined);
  // Nothing stays in the origin's own storage.
  assert.equal(await page.evaluate(() => localStorage.length), 0);
  assert.equal(store['sonvel.onboarded'], 'true');
  assert.equal(store['qorm.onboarded'], undefined);
  assert.equal(store['sonvel.migrated.v1'], 'true');
  assert.deepEqual(srv.host.calls.find((c) => c.cmd === 'secret_set')?.args,
    { service: 'app.sonvel.desktop', account: 'cloud-api-key', value: 'sk-old' });
  await context.close();
});

test('events reach the dictation page through the browser host', async () => {
  const { page, context } = await open('/dictation.html');
  await page.waitForFunction(() => document.querySelector('[data-text]')?.textContent === 'Speak now…');
  // Wait for the event stream to be connected before sending.
  for (let i = 0; i < 50 && srv.host.clients.size === 0; i++) await new Promise((r) => setTimeout(r, 50));
  srv.host.send('dictation://partial', 'hello wor');
  await page.waitForFunction(() => document.querySelector('[data-text]')?.textContent === 'hello wor');
  await context.close();
});

test('requests without the token are refused by the host', async () => {
  const res = await fetch(`${srv.base}/ipc/list_meetings`, { method: 'POST', body: '{}' });
  assert.equal(res.status, 401);
});

test('copilot grip: the window never gets smaller than 340 x 220 and the card does not drag', async () => {
  srv.host.answers.set('host:window_inner_size', { width: 800, height: 600 });
  srv.host.answers.set('host:window_scale_factor', 2);
  srv.host.calls.length = 0;
  const { page, context } = await open('/copilot.html');
  const box = await page.locator('.resize-grip').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.waitForFunction(() => true);
  for (let i = 1; i <= 5; i++) {
    await page.mouse.move(x - 60 * i, y - 60 * i);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  await page.mouse.up();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  const sizes = srv.host.calls.filter((c) => c.cmd === 'host:window_set_size').map((c) => c.args);
  assert.ok(sizes.length >= 1 && sizes.length <= 5, JSON.stringify(sizes));
  assert.deepEqual(sizes.at(-1), { label: 'copilot', width: 340, height: 220 });
  assert.equal(srv.host.calls.filter((c) => c.cmd === 'host:window_start_drag').length, 0);
  // A press on the card itself does start a window drag.
  await page.mouse.click(20, 20);
  await page.waitForFunction(() => true);
  for (let i = 0; i < 20 && !srv.host.calls.some((c) => c.cmd === 'host:window_start_drag'); i++) await new Promise((r) => setTimeout(r, 25));
  assert.deepEqual(srv.host.calls.find((c) => c.cmd === 'host:window_start_drag')?.args, { label: 'copilot' });
  await context.close();
});

test('desktop window host: calls carry the launch key, events arrive through __sonvelEvent', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = watchErrors(page);
  srv.host.requests.length = 0;
  await page.addInitScript(() => {
    window.__SONVEL__ = { key: 'launch-key', label: 'dictation', version: '1.3.12' };
    window.__posted = [];
    window.webkit = { messageHandlers: { sonvel: { postMessage: async (msg) => {
      window.__posted.push(msg);
      if (msg.cmd === 'secret_get') return { ok: false, error: 'no secret service' };
      return { ok: true, value: null };
    } } } };
  });
  await page.goto(`${srv.base}/dictation.html`);
  await page.waitForFunction(() => document.querySelector('[data-text]') !== null);
  await page.evaluate(() => window.__sonvelEvent('dictation://partial', 'typed words'));
  await page.waitForFunction(() => document.querySelector('[data-text]').textContent === 'typed words');
  await page.evaluate(() => window.__sonvelEvent('dictation://partial', null));
  await page.waitForFunction(() => document.querySelector('[data-text]').textContent === 'Speak now…');
  await page.goto(`${srv.base}/copilot.html`);
  await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'secret_get'));
  const posted = await page.evaluate(() => window.__posted);
  assert.deepEqual(posted.find((m) => m.cmd === 'secret_get'),
    { key: 'launch-key', cmd: 'secret_get', args: { service: 'app.sonvel.desktop', account: 'cloud-api-key' } });
  // No HTTP calls: everything went through the message handler.
  assert.ok(!srv.host.requests.some((p) => p.startsWith('/ipc/') || p === '/events'));
  assert.deepEqual(errors, []);
  await context.close();
});
