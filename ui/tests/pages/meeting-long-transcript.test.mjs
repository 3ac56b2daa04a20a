// Long transcripts on the meeting and live pages, in chromium over the mock
// host: only the lines near the view are in the page, yet every line keeps
// the room its wrapped text needs, time links and search reach lines far
// down, and the live column follows its newest line.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installBackend, meetingRecord, openHarness, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

const LONG = 'and then we went through every open point of the rollout once more, line by line, '.repeat(6).trim();
const FAR = new Set([10, 1200, 1990]);
/** 2,000 lines three seconds apart; every seventh wraps over several lines; three far apart say "budget". */
const longMeeting = () => Array.from({ length: 2000 }, (_, i) => ({
  t0_ms: i * 3000, t1_ms: i * 3000 + 2500, speaker: i % 2 ? 'Ana' : 'Speaker 1',
  text: FAR.has(i) ? `The budget comes up again at line ${i}.` : i % 7 === 0 ? `Line ${i}: ${LONG}` : `Line ${i}: short one.`,
}));

/**
 * The drawn lines of a list with their boxes, and the box of the scrolling
 * column they sit in. A line is cut when its content is taller than its box.
 */
const drawn = (page, selector) => page.evaluate((selector) => {
  const lines = [...document.querySelectorAll(selector)];
  const column = lines[0]?.closest('ol').parentElement;
  const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height }; };
  return {
    column: column ? { ...box(column), atEnd: column.scrollTop + column.clientHeight >= column.scrollHeight - 1 } : null,
    lines: lines.map((l) => ({ key: l.dataset.line, cls: l.className, cut: l.scrollHeight > l.clientHeight + 1, ...box(l) }))
      .sort((a, b) => a.top - b.top),
  };
}, selector);

/** Drawn lines are few, stacked without overlap, and none is cut. */
function wholeness(view, what) {
  if (!(view.lines.length > 0 && view.lines.length < 120)) return `${what}: ${view.lines.length} lines drawn`;
  for (const l of view.lines) if (l.cut) return `${what}: ${l.key} is cut`;
  for (let i = 1; i < view.lines.length; i++) {
    if (view.lines[i].top < view.lines[i - 1].bottom - 0.5) return `${what}: ${view.lines[i].key} overlaps ${view.lines[i - 1].key}`;
  }
  return null;
}

/** Rows drawn during a smooth scroll are measured once it lands: allow a moment for that. */
async function assertWhole(page, selector, what) {
  let fault = null;
  for (let tries = 0; tries < 20; tries++) {
    const view = await drawn(page, selector);
    fault = wholeness(view, what);
    if (!fault) return view;
    await page.waitForTimeout(100);
  }
  assert.fail(fault);
}

/** Waits until the line is drawn, fully inside its column and, where the column can centre it, near the centre. */
async function waitInView(page, key, centred) {
  await page.waitForFunction(([key, centred]) => {
    const li = document.querySelector(`li[data-line="${key}"]`);
    if (!li) return false;
    const column = li.closest('ol').parentElement;
    const r = li.getBoundingClientRect();
    const c = column.getBoundingClientRect();
    if (r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) return false;
    return !centred || Math.abs((r.top + r.bottom) / 2 - (c.top + c.bottom) / 2) < 30;
  }, [key, centred]);
}

// The highlight of a reached line lasts two seconds; on a loaded machine the
// jump itself can take longer. Watch for it from before the action instead of
// hoping to catch it afterwards.
function watchFlash(page, key) {
  return page.evaluate((key) => {
    window.__flashObserver?.disconnect();
    window.__flashSeen = false;
    const mark = () => {
      if (document.querySelector(`li[data-line="${key}"].line-flash`)) window.__flashSeen = true;
    };
    window.__flashObserver = new MutationObserver(mark);
    window.__flashObserver.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  }, key);
}
const flashSeen = (page) => page.waitForFunction(() => window.__flashSeen === true);

async function openMeeting(over) {
  ctx = await openHarness(h);
  await installBackend(ctx.page, { meeting: meetingRecord(over) });
  await ctx.page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
  await ctx.page.locator('li[data-line="s0"]').waitFor();
  return ctx.page;
}

test('a long meeting draws a screenful of lines; wrapped lines keep their room, also after scrolling far down', async () => {
  // The meeting's picture, served as the meeting folder's file: it takes its room only once loaded.
  h.srv.host.routes.set('/__file/data/m1/', (_req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
    res.end('<svg xmlns="http://www.w3.org/2000/svg" width="320" height="240"><rect width="320" height="240" fill="#88a"/></svg>');
  });
  const segments = longMeeting();
  const page = await openMeeting({ segments, images: [{ id: 'img1', t_ms: 1000 * 3000 + 1, rel_path: 'images/a.png', caption: 'Whiteboard' }] });
  const top = await assertWhole(page, 'li[data-line]', 'at the top');
  // Line 0 wraps: its box holds several text lines, not one row's worth.
  assert.ok(top.lines.find((l) => l.key === 's0').height > 50, 'the long first line wraps');
  // Far down, lines placed by estimate are measured as they are drawn.
  await page.evaluate(() => { const c = document.querySelector('li[data-line="s0"]').closest('ol').parentElement; c.scrollTop = c.scrollHeight / 2; });
  await page.waitForFunction(() => !document.querySelector('li[data-line="s0"]'));
  await assertWhole(page, 'li[data-line]', 'half way down');
  // The picture line is drawn when reached, with its caption.
  await page.getByRole('textbox', { name: 'Search transcript' }).fill('line 1001:');
  await page.getByRole('textbox', { name: 'Search transcript' }).press('Enter');
  await waitInView(page, 's1001', true);
  assert.equal(await page.locator('li[data-line="img1"] figcaption').textContent(), 'Whiteboard');
  await page.waitForFunction(() => document.querySelector('li[data-line="img1"] img')?.naturalWidth > 0);
  const view = await assertWhole(page, 'li[data-line]', 'around the picture');
  assert.ok(view.lines.find((l) => l.key === 'img1').height > 240, 'the picture line holds the loaded picture');
  h.srv.host.routes.delete('/__file/data/m1/');
  assert.deepEqual(ctx.errors, []);
});

test('time links reach lines far down and back up: drawn, in view, highlighted', async () => {
  const page = await openMeeting({ segments: longMeeting(), summary: 'Venue [75:00], start [0:00], wrap-up [999:59], middle [50:01].' });
  const cases = [
    { link: '[75:00]', key: 's1500', centred: true },
    { link: '[0:00]', key: 's0', centred: false },
    { link: '[999:59]', key: 's1999', centred: false },
    { link: '[50:01]', key: 's1000', centred: true },
  ];
  for (const c of cases) {
    await watchFlash(page, c.key);
    await page.getByRole('button', { name: c.link }).click();
    await waitInView(page, c.key, c.centred);
    await flashSeen(page);
    await assertWhole(page, 'li[data-line]', c.link);
  }
  assert.deepEqual(ctx.errors, []);
});

test('search over a long meeting: every match is tinted where drawn, and Enter brings each one into view', async () => {
  const page = await openMeeting({ segments: longMeeting() });
  const search = page.getByRole('textbox', { name: 'Search transcript' });
  await search.fill('budget');
  assert.equal(await page.getByTestId('match-counter').textContent(), '0/3');
  const steps = [['Enter', '1/3', 's10'], ['Enter', '2/3', 's1200'], ['Enter', '3/3', 's1990'], ['Enter', '1/3', 's10'], ['Shift+Enter', '3/3', 's1990']];
  for (const [key, counter, line] of steps) {
    await watchFlash(page, line);
    await search.press(key);
    assert.equal(await page.getByTestId('match-counter').textContent(), counter, `${key} ${counter}`);
    await waitInView(page, line, line !== 's10' && line !== 's1990');
    await flashSeen(page);
    // Drawn lines are tinted exactly when they match.
    for (const l of (await drawn(page, 'li[data-line]')).lines) {
      const match = ['s10', 's1200', 's1990'].includes(l.key);
      assert.equal(/line-(hit|flash)/.test(l.cls), match, `${counter}: ${l.key}`);
    }
  }
  assert.deepEqual(ctx.errors, []);
});

test('the live column follows the newest line over a long transcript, wrapped ones too, also after the user scrolled up', async () => {
  ctx = await openHarness(h);
  const { page } = ctx;
  await page.evaluate(() => {
    const { mock } = window.__meetings;
    mock.answer('start_recording', null).answer('list_windows', []).answer('release_capture_stream', null);
    window.__meetings.mountLive('meeting');
  });
  await page.waitForFunction(() => window.__meetings.mock.listenerCount('cloud://status') === 1);
  const fire = (segments) => page.evaluate((segments) => {
    const { mock } = window.__meetings;
    mock.fire('recording://status', { state: 'recording', message: '' });
    for (const s of segments) mock.fire('transcript://segment', s);
  }, segments);
  const newestInView = async (key, what) => {
    await waitInView(page, key, false);
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid="live-lines"]');
      return c.scrollTop + c.clientHeight >= c.scrollHeight - 1;
    });
    const view = await assertWhole(page, '.live-line', what);
    assert.equal(view.lines.at(-1).key, key, `${what}: the newest line is the last one drawn`);
    return view;
  };
  await fire(longMeeting().slice(0, 1500));
  await newestInView('s1499', 'after 1,500 lines');
  // A long line arrives: it wraps, stays whole and ends at the bottom of the column.
  await fire([{ t0_ms: 1500 * 3000, t1_ms: 1500 * 3000 + 1, speaker: 'Ana', text: LONG + LONG }]);
  const view = await newestInView('s1500', 'after a long line');
  assert.ok(view.lines.at(-1).height > 60, 'the long line wraps');
  // The user reads further up; the next line brings the column back to its end.
  await page.getByTestId('live-lines').evaluate((c) => { c.scrollTop = 0; });
  await page.locator('.live-line[data-line="s0"]').waitFor();
  await fire([{ t0_ms: 1501 * 3000, t1_ms: 1501 * 3000 + 1, speaker: 'Me', text: 'Back to the end.' }]);
  await newestInView('s1501', 'after scrolling up');
  assert.deepEqual(ctx.errors, []);
});
