import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { HOST_OPS, urlMayBeOpened } from '../../src/host/contract.ts';

test('the pages and the C++ capability list the same host operations', () => {
  const cpp = readFileSync(new URL('../../../app/config/src/app_config.cpp', import.meta.url), 'utf8');
  const allowed = [...cpp.matchAll(/"(host:[a-z_]+)"/g)].map((m) => m[1]).sort();
  assert.deepEqual(allowed, [...HOST_OPS].sort());
});

test('URLs a page may open', () => {
  for (const [url, ok] of [
    ['x-apple.systempreferences:com.apple.preference.sound', true], ['https://a.example', true], ['mailto:x@y.z', true],
    ['tel:123', true], ['ms-settings:sound', true], ['ftp://a.example/f', false], ['file:///etc/passwd', false], ['javascript:1', false],
  ] as const) {
    assert.equal(urlMayBeOpened(url), ok, url);
  }
});

test('local file URLs: absolute path under /__file, encoded per segment', async () => {
  const { setHost } = await import('../../src/host/index.ts');
  const { MockHost } = await import('../../src/host/mock.ts');
  const { meetingImageUrl, fileUrl } = await import('../../src/bridge/files.ts');
  setHost(new MockHost());
  assert.equal(meetingImageUrl('/home/u/Sonvel/Weekly sync', 'images/shot #1.png'), '/__file/home/u/Sonvel/Weekly%20sync/images/shot%20%231.png');
  assert.equal(meetingImageUrl('/home/u/m/', 'a.png'), '/__file/home/u/m/a.png');
  assert.equal(fileUrl('/tmp/é?.png'), '/__file/tmp/%C3%A9%3F.png');
});

test('the window monitor and move/resize notices: desktop wire form, mock host and the browser', async () => {
  const { MockHost } = await import('../../src/host/mock.ts');
  const { parseMonitor } = await import('../../src/host/contract.ts');
  const { browserWindow } = await import('../../src/host/http.ts');
  const cases: [unknown, unknown][] = [
    [{ x: -1920, y: 0, width: 3840, height: 2160, scale_factor: 2 }, { position: { x: -1920, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 2 }],
    [{ x: 0, y: 0, width: 1600, height: 1000 }, { position: { x: 0, y: 0 }, size: { width: 1600, height: 1000 }, scaleFactor: 1 }],
    [{ x: 0, y: 0, width: 0, height: 1000, scale_factor: 1 }, null],
    [{ x: '0', y: 0, width: 10, height: 10 }, null],
    [null, null],
  ];
  for (const [wire, want] of cases) assert.deepEqual(parseMonitor(wire), want, JSON.stringify(wire));

  const mock = new MockHost('copilot');
  assert.equal(await mock.window.currentMonitor(), null);
  mock.setMonitor({ x: 0, y: 0, width: 2560, height: 1440, scale_factor: 1 });
  assert.deepEqual((await mock.window.currentMonitor())?.size, { width: 2560, height: 1440 });
  assert.deepEqual(mock.callsOf('host:window_current_monitor').at(-1), { label: 'copilot' });
  const seen: unknown[] = [];
  const offMove = await mock.window.onMoved((p) => seen.push(p));
  const offSize = await mock.window.onResized((s) => seen.push(s));
  mock.moveWindow(10, 20);
  mock.fire('window://moved', { x: 'left' });  // malformed: dropped
  mock.resizeWindow(400, 300);
  offMove();
  offSize();
  mock.moveWindow(1, 1);
  assert.deepEqual(seen, [{ x: 10, y: 20 }, { width: 400, height: 300 }]);

  // The browser host: its screen is the monitor, resizes come from the page, moves are looked for.
  const handlers = new Map<string, () => void>();
  let tick: (() => void) | null = null;
  const fake = {
    devicePixelRatio: 2, innerWidth: 400, innerHeight: 300, screenX: 5, screenY: 6,
    screen: { width: 1280, height: 800, availLeft: 1280, availTop: 0 },
    addEventListener: (n: string, f: () => void) => handlers.set(n, f),
    removeEventListener: (n: string) => handlers.delete(n),
    setInterval: (f: () => void) => { tick = f; return 1; },
    clearInterval: () => { tick = null; },
  } as unknown as Window;
  const win = browserWindow(mock.window, fake);
  assert.deepEqual(await win.currentMonitor(), { position: { x: 2560, y: 0 }, size: { width: 2560, height: 1600 }, scaleFactor: 2 });
  const got: unknown[] = [];
  const offR = await win.onResized((s) => got.push(s));
  const offM = await win.onMoved((p) => got.push(p));
  handlers.get('resize')!();
  tick!();  // not moved: nothing
  (fake as unknown as { screenX: number }).screenX = 50;
  tick!();
  offR();
  offM();
  assert.equal(handlers.has('resize'), false);
  assert.equal(tick, null);
  assert.deepEqual(got, [{ width: 800, height: 600 }, { x: 100, y: 12 }]);
});

test('a download keeps the name the host proposed', async () => {
  const { attachmentName } = await import('../../src/host/http.ts');
  const cases: [string | null, string | null][] = [
    ['attachment; filename="Pricing call.pdf"; filename*=UTF-8\'\'Pricing%20call.pdf', 'Pricing call.pdf'],
    ['attachment; filename="Caf_ notes.docx"; filename*=UTF-8\'\'Caf%C3%A9%20notes.docx', 'Café notes.docx'],
    ['attachment; filename="plain.pdf"', 'plain.pdf'],
    ['attachment; filename="x.pdf"; filename*=UTF-8\'\'%E0%A4%A.pdf', 'x.pdf'],
    ['attachment', null],
    [null, null],
  ];
  for (const [header, want] of cases) assert.equal(attachmentName(header), want, String(header));
});
