// The bridge, AI layer and shared components in chromium over the mock host.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, launch, startServer, watchErrors } from './support.mjs';

let browser;
let srv;
let page;
let context;
let errors;
before(async () => {
  srv = await startServer(join(OUT, 'test-dist'));
  browser = await launch();
});
after(async () => { await browser?.close(); await srv?.close(); });
beforeEach(async () => {
  await context?.close();
  context = await browser.newContext();
  page = await context.newPage();
  errors = watchErrors(page);
  await page.goto(`${srv.base}/tests/harness/harness.html`);
  await page.waitForFunction(() => window.__harness !== undefined);
});

test('commands go out with explicit nulls and defaults', async () => {
  const calls = await page.evaluate(async () => {
    const { mock, commands } = window.__harness;
    mock.answer('list_meetings', []).answer('capture_screenshare_sample', null).answer('list_meeting_attendees', [])
      .answer('import_audio_file', null).answer('set_meeting_tags', null);
    await commands.listMeetings();
    await commands.captureScreenshareSample({ tMs: 1500 });
    await commands.listMeetingAttendees();
    await commands.importAudioFile({ path: '/tmp/a.m4a', title: 'Call', projectId: null });
    await commands.setMeetingTags({ meetingId: 'm1', tagIds: ['t1'] });
    return mock.calls;
  });
  assert.deepEqual(calls, [
    { cmd: 'list_meetings', args: { projectId: null } },
    { cmd: 'capture_screenshare_sample', args: { tMs: 1500, windowId: null } },
    { cmd: 'list_meeting_attendees', args: {} },
    { cmd: 'import_audio_file', args: { path: '/tmp/a.m4a', title: 'Call', projectId: null, engine: 'whisper', voiceprints: false } },
    { cmd: 'set_meeting_tags', args: { meetingId: 'm1', tagIds: ['t1'], addedBy: 'manual' } },
  ]);
  assert.deepEqual(errors, []);
});

test('failures reject with exactly the backend text', async () => {
  const outcomes = await page.evaluate(async () => {
    const { mock, commands, settle } = window.__harness;
    mock.fail('delete_project', 'project not found: p9');
    mock.fail('get_meeting', 'db poisoned');
    return [
      await settle(() => commands.deleteProject({ id: 'p9' })),
      await settle(() => commands.getMeeting({ id: 'm' })),
      await settle(() => commands.getWikiPage({ id: 'w' })),
    ];
  });
  assert.deepEqual(outcomes.map((o) => [o.ok, o.error, o.text]), [
    [false, 'project not found: p9', 'project not found: p9'],
    [false, 'db poisoned', 'db poisoned'],
    [false, 'Command get_wiki_page not found', 'Command get_wiki_page not found'],
  ]);
});

test('a view that goes away before its subscription is set up never hears the event', async () => {
  const seen = await page.evaluate(async () => {
    const h = window.__harness;
    let open;
    h.mock.listenGate = new Promise((r) => { open = r; });
    h.mountListener();
    h.unmountListener();
    h.mock.listenGate = null;
    open();
    await new Promise((r) => setTimeout(r, 20));
    h.mock.fire('recording://status', { state: 'recording', message: '' });
    const afterEarlyUnmount = { received: [...h.received], listeners: h.mock.listenerCount('recording://status') };
    // Mounted normally: hears events until unmounted.
    h.mountListener();
    await new Promise((r) => setTimeout(r, 20));
    h.mock.fire('recording://status', { state: 'stopped', message: 'done' });
    h.unmountListener();
    h.mock.fire('recording://status', { state: 'late', message: '' });
    return { afterEarlyUnmount, received: h.received, listeners: h.mock.listenerCount('recording://status') };
  });
  assert.deepEqual(seen.afterEarlyUnmount, { received: [], listeners: 0 });
  assert.deepEqual(seen.received, [{ state: 'stopped', message: 'done' }]);
  assert.equal(seen.listeners, 0);
});

test('cancelling a stream sends cancel_generate with the stream id', async () => {
  const r = await page.evaluate(async () => {
    const { mock, ai, settle } = window.__harness;
    mock.answer('get_workspace_card', '').answer('secret_get', null).answer('cancel_generate', null);
    let finish;
    mock.handle('stream_generate', () => new Promise((res) => { finish = res; }));
    const deltas = [];
    const h = ai.generateStream('[0:01] Me: hi', 'Summarise', (d) => deltas.push(d), { model: 'local:m.gguf', interactive: true });
    await new Promise((res) => setTimeout(res, 20));
    const id = mock.callsOf('stream_generate')[0].id;
    mock.fire('llm://delta', { id, delta: 'Part' });
    h.cancel();
    finish({ content: 'Part', tokens: null });
    const outcome = await settle(() => h.result);
    return { id, cancels: mock.callsOf('cancel_generate'), outcome, deltas, listeners: mock.listenerCount('llm://delta') };
  });
  assert.deepEqual(r.cancels, [{ id: r.id }]);
  assert.equal(r.outcome.ok, false);
  assert.equal(r.outcome.name, 'AbortError');
  assert.equal(r.outcome.text, 'Generation cancelled');
  assert.deepEqual(r.deltas, ['Part']);
  assert.equal(r.listeners, 0);
});

test('concurrent interactive requests open one permission dialog', async () => {
  await page.evaluate(() => {
    const { mock, ai } = window.__harness;
    mock.answer('get_workspace_card', '').answer('secret_get', 'sk-own').answer('summarize', { content: 'done', tokens: null });
    window.__pending = Promise.all([1, 2, 3].map(() => ai.generate('t', 's', 'openai/gpt-5.1', { interactive: true })));
  });
  const dialog = page.getByRole('dialog', { name: 'Allow cloud AI?' });
  await dialog.waitFor();
  assert.equal(await page.getByRole('dialog').count(), 1);
  assert.ok((await dialog.textContent()).includes('Your meeting text is shared with an AI provider'));
  await dialog.getByRole('button', { name: 'Allow' }).click();
  const results = await page.evaluate(() => window.__pending);
  assert.deepEqual(results, ['done', 'done', 'done']);
  const state = await page.evaluate(() => ({
    consent: localStorage.getItem('sonvel.ai.cloudConsent'),
    summarize: window.__harness.mock.callsOf('summarize').length,
  }));
  assert.deepEqual(state, { consent: 'granted', summarize: 3 });
  assert.equal(await page.getByRole('dialog').count(), 0);
});

test('refusing the dialog fails the requests as denied', async () => {
  await page.evaluate(() => {
    const { mock, ai, settle } = window.__harness;
    mock.answer('get_workspace_card', '').answer('secret_get', 'sk-own');
    window.__pending = Promise.all([1, 2].map(() => settle(() => ai.generate('t', 's', 'openai/gpt-5.1', { interactive: true }))));
  });
  await page.getByRole('button', { name: 'Not now' }).click();
  const results = await page.evaluate(() => window.__pending);
  for (const r of results) {
    assert.equal(r.name, 'AiConsentError');
    assert.equal(r.reason, 'denied');
    assert.equal(r.text, 'Cloud AI is off. To use it, allow it in Settings → Recording → Privacy & consent, or pick an on-device model.');
  }
});

test('Markdown: no raw HTML, only safe links live, time anchors seek', async () => {
  await page.evaluate(() => {
    window.__seeks = window.__harness.renderMarkdown([
      '# Notes',
      '<script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2"><b>bold html</b>',
      '',
      'See [site](https://example.org), [mail](mailto:a@b.c), [js](javascript:alert(1)), [file](file:///etc/passwd) and [rel](/local).',
      '',
      'Decided at [1:05] and [12:30].',
      '',
      '| a | b |', '|---|---|', '| 1 | 2 |',
    ].join('\n'));
  });
  const facts = await page.evaluate(() => {
    const md = document.querySelector('#md-root .md');
    return {
      scripts: md.querySelectorAll('script, img, b').length,
      pwned: window.__pwned ?? null,
      links: [...md.querySelectorAll('a, button')].map((a) => [a.textContent, a.getAttribute('href') ?? a.dataset.href]),
      table: md.querySelectorAll('table td').length,
      heading: md.querySelector('h1')?.textContent,
    };
  });
  assert.equal(facts.scripts, 0);
  assert.equal(facts.pwned, null);
  assert.equal(facts.heading, 'Notes');
  assert.equal(facts.table, 2);
  assert.deepEqual(facts.links, [
    ['site', 'https://example.org'], ['mail', 'mailto:a@b.c'], ['[1:05]', '#t-65000'], ['[12:30]', '#t-750000'],
  ]);
  await page.getByRole('button', { name: '[1:05]' }).click();
  await page.getByRole('link', { name: 'site' }).click();
  const after = await page.evaluate(() => ({
    seeks: window.__seeks,
    opened: window.__harness.mock.callsOf('host:open_url'),
    url: location.pathname,
  }));
  assert.deepEqual(after.seeks, [65000]);
  assert.deepEqual(after.opened, [{ url: 'https://example.org' }]);
  assert.equal(after.url, '/tests/harness/harness.html');
});

test('shared helpers in the page: speaker colours and day labels', async () => {
  const r = await page.evaluate(() => {
    const { format } = window.__harness;
    const now = new Date(2026, 2, 15, 8, 30);
    return {
      me: format.speakerColor('Me'),
      same: format.speakerColor('Speaker 2') === format.speakerColor('Speaker 2'),
      a: format.speakerColor('A'),
      yesterday: format.dayLabel(new Date(2026, 2, 14, 22).getTime(), now),
      lastYear: format.dayLabel(new Date(2025, 2, 15, 12).getTime(), now),
    };
  });
  assert.deepEqual({ ...r, lastYear: r.lastYear.replace(',', '') }, {
    me: 'var(--color-speaker-me)', same: true, a: 'var(--color-speaker-1)', yesterday: 'Yesterday',
    lastYear: 'Saturday 15 March 2025',
  });
});
