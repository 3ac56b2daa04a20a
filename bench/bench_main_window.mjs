// Main window with 10,000 meetings against none, in chromium over the mock
// host: time until the list's first content is painted (a row, or the empty
// state), and the 95th-percentile frame interval while scrolling the list
// from top to bottom against an idle page.
//   env: SONVEL_UI_OUT (built pages), UI_DIR (for playwright-core), CHROMIUM (optional)
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const uiDir = process.env.UI_DIR;
const { startServer, launch } = await import(pathToFileURL(join(uiDir, 'tests/pages/support.mjs')).href);
const RUNS = 5;
const now = Date.now();
const many = Array.from({ length: 10_000 }, (_, i) => ({
  id: `m${i}`, title: `Meeting ${i}`, project_id: null, created_at: now - i * 900_000, has_summary: i % 4 === 0,
  snippet: 'Discussed the roadmap, the hiring plan and the launch date.', is_favorite: i % 500 === 0,
}));

const srv = await startServer(join(process.env.SONVEL_UI_OUT, 'dist'));
for (const [k, v] of Object.entries({ list_projects: [], list_tags: [], list_meeting_tags: [], secret_get: null,
  list_action_items: [], autosort_stats: { review: 0 } })) srv.host.answers.set(k, v);
const browser = await launch();

async function firstPaint(meetings) {
  srv.host.answers.set('list_meetings', meetings);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => {
    // Dismissed welcome card: only the list is measured.
    localStorage.setItem('amp:welcome:sonvel-home', 'dismissed');
    localStorage.setItem('sonvel.onboarded', 'true');
    const poll = () => {
      if (document.querySelector('[data-row]') || [...document.querySelectorAll('h2')].some((h) => h.textContent === 'No meetings yet')) {
        requestAnimationFrame(() => { window.__painted = performance.now(); });
      } else requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
  });
  await page.goto(`${srv.base}/?token=${srv.host.token}`);
  await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 60_000 });
  const t = await page.evaluate(() => window.__painted);
  return { page, t };
}

async function frames(page, scroll) {
  return page.evaluate(async (doScroll) => {
    const el = document.querySelector('[data-virtual-list]');
    const out = [];
    let last = performance.now();
    const end = doScroll ? null : last + 3000;
    await new Promise((done) => {
      const step = (t) => {
        out.push(t - last);
        last = t;
        if (doScroll) {
          el.scrollTop += 400;
          if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) { done(); return; }
        } else if (t >= end) { done(); return; }
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    return out.slice(1);
  }, scroll);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];

const empty = [];
const full = [];
for (let i = 0; i < RUNS; i++) {
  // Alternate which side goes first so a warming browser favours neither.
  for (const [list, into] of i % 2 ? [[many, full], [[], empty]] : [[[], empty], [many, full]]) {
    const { page, t } = await firstPaint(list);
    into.push(t);
    await page.close();
  }
}
const { page } = await firstPaint(many);
const idleRuns = [];
const scrollRuns = [];
for (let i = 0; i < 3; i++) {
  idleRuns.push(p95(await frames(page, false)));
  await page.evaluate(() => { document.querySelector('[data-virtual-list]').scrollTop = 0; });
  scrollRuns.push(p95(await frames(page, true)));
}
const idle = median(idleRuns);
const scrolling = median(scrollRuns);
await page.close();
await browser.close();
await srv.close();

const ratio = median(full) / median(empty);
const frameRatio = scrolling / idle;
console.log(`first painted list content: none ${median(empty).toFixed(0)} ms, 10,000 meetings ${median(full).toFixed(0)} ms, ratio ${ratio.toFixed(2)} (target <= 2)`);
console.log(`p95 frame interval: idle ${idle.toFixed(1)} ms, scrolling 10,000 meetings top to bottom ${scrolling.toFixed(1)} ms, ratio ${frameRatio.toFixed(2)} (target <= 1.5)`);
