// Meeting pages in headless chromium over the mock host:
//  - live page: time from a "transcript://segment" event to the frame that
//    shows it, with 3,000 lines already shown against 10 (target ratio <= 1.5);
//  - meeting page: time from opening to the painted transcript, 5,000
//    segments against 10 (target ratio <= 2).
// Lists draw only the rows near the viewport, so "shows" means the line is
// drawn, and "painted" means the drawn lines fill the column (or all are drawn).
// Medians of repeated runs; needs the UI test build ($SONVEL_UI_OUT/test-dist).
import { installBackend, meetingRecord, openHarness, startHarness } from '../ui/tests/pages/meetings-support.mjs';

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const segments = (n) => Array.from({ length: n }, (_, i) => ({
  t0_ms: i * 3000, t1_ms: i * 3000 + 2500, speaker: i % 3 ? 'Ana' : 'Me', text: `Line ${i}: we went through the plan and the numbers once more.`,
}));

async function liveEventToPaint(h, shown, repeats) {
  const { page, context } = await openHarness(h);
  await page.evaluate((initial) => {
    const { mock } = window.__meetings;
    mock.answer('start_recording', null).answer('list_windows', []);
    window.__meetings.mountLive('meeting');
    window.__initial = initial;
  }, segments(shown));
  await page.waitForFunction(() => window.__meetings.mock.listenerCount('cloud://status') === 1);
  await page.evaluate(async () => {
    const { mock } = window.__meetings;
    mock.fire('recording://status', { state: 'recording', message: '' });
    for (const s of window.__initial) mock.fire('transcript://segment', s);
  });
  await page.waitForFunction((n) => document.querySelector(`.live-line[data-line="s${n - 1}"]`) !== null, shown);
  const times = await page.evaluate(async ([shown, repeats]) => {
    const { mock } = window.__meetings;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const out = [];
    for (let i = 0; i < repeats; i++) {
      await frame();
      const t0 = performance.now();
      mock.fire('transcript://segment', { t0_ms: 1e9 + i, t1_ms: 1e9 + i + 1, speaker: 'Me', text: `new line ${i}` });
      while (document.querySelector(`.live-line[data-line="s${shown + i}"]`) === null) await frame();
      await frame();
      out.push(performance.now() - t0);
    }
    return { out, drawn: document.querySelectorAll('.live-line').length };
  }, [shown, repeats]);
  await context.close();
  return { ms: median(times.out), drawn: times.drawn };
}

async function openToPaint(h, n, repeats) {
  const out = [];
  let drawn = 0;
  for (let i = 0; i < repeats; i++) {
    const { page, context } = await openHarness(h);
    await installBackend(page, { meeting: meetingRecord({ segments: segments(n) }) });
    const run = await page.evaluate(async (n) => {
      // Drawn lines fill the transcript column, or every line is drawn.
      const isPainted = () => {
        const lines = document.querySelectorAll('.transcript-line');
        if (lines.length === 0) return false;
        if (lines.length === n) return true;
        const column = lines[0].closest('aside').getBoundingClientRect();
        return Math.max(...[...lines].map((l) => l.getBoundingClientRect().bottom)) >= column.bottom;
      };
      const t0 = performance.now();
      window.__meetings.mountMeeting({ meetingId: 'm1' });
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      while (!isPainted()) await frame();
      await frame();
      return { ms: performance.now() - t0, drawn: document.querySelectorAll('.transcript-line').length };
    }, n);
    out.push(run.ms);
    drawn = run.drawn;
    await context.close();
  }
  return { ms: median(out), drawn };
}

const h = await startHarness();
try {
  const live10 = await liveEventToPaint(h, 10, 30);
  const live3000 = await liveEventToPaint(h, 3000, 30);
  const open10 = await openToPaint(h, 10, 7);
  const open5000 = await openToPaint(h, 5000, 7);
  const row = (name, a, b, target) => console.log(`${name}: ${a.ms.toFixed(1)} ms -> ${b.ms.toFixed(1)} ms, ratio ${(b.ms / a.ms).toFixed(2)}`
    + ` (target <= ${target}); lines drawn ${a.drawn} -> ${b.drawn}`);
  row('live segment event to paint, 10 -> 3000 shown', live10, live3000, 1.5);
  row('open meeting to painted transcript, 10 -> 5000 segments', open10, open5000, 2);
} finally {
  await h.close();
}
