// The copilot card and the dictation overlay on the stand-in browser host,
// timers on the page's own clock.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, kept, launch, startServer, watchErrors } from './support.mjs';

let browser;
let srv;
before(async () => {
  srv = await startServer(join(OUT, 'dist'));
  browser = await launch();
});
after(async () => { await browser?.close(); await srv?.close(); });
beforeEach(() => {
  srv.host.answers.clear();
  srv.host.calls.length = 0;
  srv.host.answers.set('secret_get', null);
});

const START = new Date('2026-12-16T10:00:00Z').getTime();
const calls = (cmd) => srv.host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await settle(25);
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function open(path, { storage = {}, context = {}, clock = true } = {}) {
  srv.host.pageStorage = {};
  const ctx = await browser.newContext(context);
  const page = await ctx.newPage();
  const errors = watchErrors(page);
  if (clock) await page.clock.install({ time: START });
  await page.addInitScript((s) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  const streams = () => srv.host.requests.filter((p) => p === '/events').length;
  const before = streams();
  await page.goto(`${srv.base}${path}?token=${srv.host.token}`);
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
  await until(() => streams() > before, 'the event stream');
  if (clock) await page.clock.pauseAt(START + 60_000);
  return { page, ctx, errors };
}

function copilotBackend({ recording = true } = {}) {
  srv.host.answers.set('copilot_status', { supported: true, enabled: true, shortcut: 'Ctrl+Shift+A', visible: true });
  srv.host.answers.set('is_recording', recording);
  srv.host.answers.set('stream_generate', (args) => ({ content: `answer to ${args.transcript.length}`, tokens: null }));
}

const LOCAL_MODEL = { 'sonvel.llm.model': 'local:tiny.gguf' };

async function hear(page, speaker, text) {
  const before = Number(await page.getAttribute('[data-visible]', 'data-heard'));
  srv.host.send('transcript://segment', { speaker, text });
  await page.waitForFunction((n) => Number(document.querySelector('[data-visible]').dataset.heard) > n, before);
}

test('copilot: a repeated question is answered once; a new one checked 3 s after an answer is answered 2 s later', async () => {
  copilotBackend();
  const { page, ctx, errors } = await open('/copilot.html', { storage: { ...LOCAL_MODEL, 'copilot.autoAnswer': '1' } });
  await page.waitForSelector('[data-visible="true"] [data-prompt="say"]');
  assert.equal(await page.textContent('[data-placeholder]'), 'Listening for questions…');

  await hear(page, 'Ann', 'We looked at the numbers. Can we ship Friday');
  await page.clock.runFor(1499);
  await settle();
  assert.equal(calls('stream_generate').length, 0);
  await page.clock.runFor(1);  // the answer starts here: A
  await until(() => calls('stream_generate').length === 1, 'the first answer');
  await page.waitForSelector('[data-question]');
  assert.equal(await page.textContent('[data-question]'), 'Answering: “Can we ship Friday”');
  await page.waitForSelector('[data-answer]');
  const first = calls('stream_generate')[0];
  assert.equal(first.maxTokens, 160);
  assert.equal(first.model, 'local:tiny.gguf');
  assert.ok(first.prompt.startsWith('You are a live meeting copilot for the user ("you"). The transcript ends with a question.'));
  assert.equal(first.transcript, 'Ann: We looked at the numbers. Can we ship Friday');

  // The same question again, asked differently in case and marks.
  await hear(page, 'Bob', 'Can we ship Friday?');
  await page.clock.runFor(1500);  // A + 1.5 s
  await settle();
  assert.equal(calls('stream_generate').length, 1);

  await hear(page, 'Bob', 'Who owns the pricing page?');
  await page.clock.runFor(1500);  // the check at A + 3 s waits for the 5 s gap
  await page.clock.runFor(1999);
  await settle();
  assert.equal(calls('stream_generate').length, 1);
  await page.clock.runFor(1);
  await until(() => calls('stream_generate').length === 2, 'the second answer');
  await page.waitForFunction(() => document.querySelector('[data-question]')?.textContent === 'Answering: “Who owns the pricing page?”');
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('copilot: oversize stored geometry is brought back into the monitor; bad values are ignored', async () => {
  const screen = { width: 1280, height: 800 };
  const cases = [
    { storage: { 'copilot.overlay.size': '{"w":5000,"h":900}', 'copilot.overlay.pos': '{"x":2400,"y":1500}' },
      size: { width: 1280, height: 450 }, pos: { x: 0, y: 350 } },
    { storage: { 'copilot.overlay.size': '{"w":600,"h":400}', 'copilot.overlay.pos': '{"x":-300,"y":40}' },
      size: { width: 300, height: 200 }, pos: { x: 0, y: 20 } },
    { storage: { 'copilot.overlay.size': '{"w":0,"h":400}', 'copilot.overlay.pos': '{"x":"a"}' }, size: null, pos: null },
  ];
  for (const c of cases) {
    copilotBackend();
    srv.host.calls.length = 0;
    const { page, ctx } = await open('/copilot.html', { storage: c.storage, clock: false, context: { screen, deviceScaleFactor: 2 } });
    await page.waitForSelector('[data-visible="true"]');
    await settle();
    const label = JSON.stringify(c.storage);
    assert.deepEqual(calls('host:window_set_size').at(-1) ?? null, c.size && { label: 'copilot', ...c.size }, label);
    assert.deepEqual(calls('host:window_set_position').at(-1) ?? null, c.pos && { label: 'copilot', ...c.pos }, label);
    await ctx.close();
  }
});

test('copilot: a resize is stored 400 ms after the last notice, in physical pixels', async () => {
  copilotBackend();
  const { page, ctx } = await open('/copilot.html', { context: { viewport: { width: 400, height: 460 }, deviceScaleFactor: 2 } });
  // The page's resize events may come a frame after the new size.
  const resized = () => page.evaluate(() => { window.__resized = new Promise((r) => addEventListener('resize', r, { once: true })); });
  await resized();
  await page.setViewportSize({ width: 420, height: 480 });
  await page.evaluate(() => window.__resized);
  await resized();
  await page.setViewportSize({ width: 450, height: 500 });
  await page.evaluate(() => window.__resized);
  await page.clock.runFor(399);
  assert.equal(await kept(srv, 'copilot.overlay.size', null, 300), null);
  await page.clock.runFor(1);
  assert.equal(await kept(srv, 'copilot.overlay.size', '{"w":900,"h":1000}'), '{"w":900,"h":1000}');
  await ctx.close();
});

test('copilot: screenshots go along when captured; other capture failures answer without one', async () => {
  const image = 'data:image/png;base64,iVBORw0KGgo=';
  const cases = [
    { capture: image, image, model: 'google/gemini-2.5-flash', attached: true },
    { capture: { error: 'capture failed: no display' }, image: null, model: 'local:tiny.gguf', attached: false },
    { capture: { error: 'COPILOT_SCREEN_PERMISSION: denied' }, error: true },
  ];
  for (const c of cases) {
    srv.host.calls.length = 0;
    copilotBackend();
    srv.host.answers.set('secret_get', 'sk-test');
    srv.host.answers.set('copilot_capture_screen', c.capture);
    const { page, ctx } = await open('/copilot.html', {
      clock: false,
      storage: {
        ...LOCAL_MODEL, 'sonvel.copilot.screenAwareness': 'true', 'sonvel.copilot.visionModel': 'google/gemini-2.5-flash',
        'sonvel.ai.cloudConsent': 'granted',
      },
    });
    await page.click('[data-prompt="screen"]');
    if (c.error) {
      await page.waitForSelector('[data-error]');
      assert.equal(await page.textContent('[data-error]'),
        'Screen awareness couldn’t take a screenshot — it needs a desktop session Sonvel can capture (X11, or XWayland where your desktop allows it). Check that, then try again.');
      assert.equal(calls('stream_generate').length, 0);
    } else {
      await until(() => calls('stream_generate').length === 1, 'the answer');
      const sent = calls('stream_generate')[0];
      assert.equal(sent.image, c.image);
      assert.equal(sent.model, c.model);
      assert.equal(sent.prompt.endsWith("do not contradict it or over-index on the image."), c.attached);
      await page.waitForSelector('[data-answer]');
      assert.equal(await page.isVisible('text=📷 screen attached'), c.attached);
    }
    await ctx.close();
  }
});

test('copilot: footer, hide button, not recording', async () => {
  copilotBackend({ recording: false });
  srv.host.answers.set('copilot_hide', null);
  const { page, ctx, errors } = await open('/copilot.html', { clock: false });
  await page.waitForSelector('[data-not-recording]');
  assert.equal(await page.textContent('[data-not-recording]'), 'Start a recording to use the Meeting Copilot.');
  assert.equal(await page.textContent('[data-footer]'), 'Private to you — visible if you share your screen.');
  srv.host.send('recording://status', { state: 'recording', message: '' });
  await page.waitForSelector('[data-prompt="recap"]');
  assert.deepEqual(await page.$$eval('[data-prompt]', (b) => b.map((x) => x.textContent)), ['What should I say?', 'Follow-up questions', 'Recap']);
  await page.click('[aria-label="Hide Meeting Copilot"]');
  await until(() => calls('copilot_hide').length === 1, 'copilot_hide');
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('dictation: Return twice sends one finish; Escape after a decision sends nothing', async () => {
  srv.host.answers.set('finish_dictation', null);
  srv.host.answers.set('cancel_dictation', null);
  const { page, ctx, errors } = await open('/dictation.html', { clock: false });
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  await settle();
  assert.equal(calls('finish_dictation').length, 1);
  assert.equal(calls('cancel_dictation').length, 0);
  // A new take may be decided again.
  srv.host.send('dictation://state', 'starting');
  await page.waitForFunction(() => document.querySelector('[data-title]')?.textContent === 'Getting ready…');
  await page.keyboard.press('Escape');
  await until(() => calls('cancel_dictation').length === 1, 'cancel_dictation');
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('dictation: level bar, titles and payload-less events', async () => {
  const { page, ctx } = await open('/dictation.html', { clock: false });
  const width = () => page.$eval('[data-level]', (e) => e.style.width);
  const cases = [
    ['dictation://level', 0.456, async () => assert.equal(await width(), '46%')],
    ['dictation://level', 1.7, async () => assert.equal(await width(), '100%')],
    ['dictation://level', null, async () => assert.equal(await width(), '0%')],
    ['dictation://state', 'transcribing', async () => {
      assert.equal(await page.textContent('[data-title]'), 'Transcribing…');
      assert.equal(await page.textContent('[data-text]'), 'Finishing up…');
    }],
    ['dictation://state', null, async () => assert.equal(await page.textContent('[data-title]'), 'Listening')],
    ['dictation://partial', 'hello there', async () => assert.equal(await page.textContent('[data-text]'), 'hello there')],
    ['dictation://partial', null, async () => assert.equal(await page.textContent('[data-text]'), 'Speak now…')],
    ['dictation://error', null, async () => {
      assert.equal(await page.textContent('[data-title]'), 'Couldn’t start');
      assert.equal(await page.textContent('[data-text]'), 'Something went wrong');
    }],
  ];
  for (const [event, payload, check] of cases) {
    srv.host.send(event, payload);
    for (let i = 0; ; i++) {
      try { await check(); break; } catch (e) { if (i > 80) throw e; await settle(25); }
    }
  }
  await ctx.close();
});

test('dictation: a notice replaces the card until the next take', async () => {
  const { page, ctx } = await open('/dictation.html', { clock: false });
  srv.host.send('dictation://partial', 'secret words');
  srv.host.send('dictation://notice', 'Copied to your clipboard: paste it with Ctrl+V.');
  await page.waitForSelector('[data-notice]');
  assert.equal(await page.textContent('[data-take="notice"]'), 'On your clipboardCopied to your clipboard: paste it with Ctrl+V.');
  assert.equal(await page.$('[data-level]'), null);
  srv.host.send('dictation://state', 'transcribing');
  await settle();
  assert.ok(await page.$('[data-notice]'));
  srv.host.send('dictation://state', 'listening');
  await page.waitForSelector('[data-title]');
  assert.equal(await page.textContent('[data-text]'), 'Speak now…');
  await ctx.close();
});

test('dictation: the text follows the newest words until scrolled up, and again once back at the end', async () => {
  const { page, ctx } = await open('/dictation.html', { clock: false, context: { viewport: { width: 360, height: 160 } } });
  const words = (n) => Array.from({ length: n }, (_v, i) => `word${i}`).join(' ');
  const gap = () => page.$eval('[data-text]', (e) => e.scrollHeight - e.scrollTop - e.clientHeight);
  srv.host.send('dictation://partial', words(80));
  await page.waitForFunction(() => document.querySelector('[data-text]').textContent.includes('word79'));
  assert.ok((await gap()) < 8, String(await gap()));
  await page.$eval('[data-text]', (e) => { e.scrollTop = 0; });
  await settle(100);
  srv.host.send('dictation://partial', words(120));
  await page.waitForFunction(() => document.querySelector('[data-text]').textContent.includes('word119'));
  await settle(100);
  assert.equal(await page.$eval('[data-text]', (e) => e.scrollTop), 0);
  await page.$eval('[data-text]', (e) => { e.scrollTop = e.scrollHeight; });
  await settle(100);
  srv.host.send('dictation://partial', words(160));
  await page.waitForFunction(() => document.querySelector('[data-text]').textContent.includes('word159'));
  await settle(100);
  assert.ok((await gap()) < 8);
  await ctx.close();
});
