import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  acceleratorFromKey, cooldownLeft, formatBytes, shortcutWords, speedRating, speedTime,
} from '../../src/features/settings/format.ts';
import { measure, speedLanes } from '../../src/features/settings/speed-test.ts';
import { placeCard, spotlight } from '../../src/features/onboarding/tours.ts';
import { detectionNotifies, mergePrefs } from '../../src/services/notification-prefs.ts';
import { guideState, showGuide, videoOpener } from '../../src/features/onboarding/guide-store.ts';
import { overrideServices, services } from '../../src/bridge/config.ts';

const press = (key: string, mods: Partial<Record<'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey', boolean>> = {}) =>
  ({ key, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods });

test('a key press becomes an accelerator only with a modifier and a real key', () => {
  const cases: [ReturnType<typeof press>, string | null][] = [
    [press('D', { metaKey: true, shiftKey: true }), 'CmdOrCtrl+Shift+D'],
    [press('d', { ctrlKey: true, altKey: true }), 'Control+Alt+D'],
    [press(' ', { ctrlKey: true }), 'Control+Space'],
    [press('ArrowLeft', { altKey: true }), 'Alt+Left'],
    [press('5', { metaKey: true }), 'CmdOrCtrl+5'],
    [press('F5', { shiftKey: true }), 'Shift+F5'],
    [press('ä', { ctrlKey: true }), 'Control+Ä'],
    [press('Shift', { shiftKey: true }), null],
    [press('Control', { ctrlKey: true }), null],
    [press('k'), null],
    [press('Enter'), null],
  ];
  for (const [p, want] of cases) assert.equal(acceleratorFromKey(p), want, JSON.stringify(p));
});

test('shortcuts show in the keys\' Linux names', () => {
  const cases: [string, string][] = [
    ['CmdOrCtrl+Shift+A', 'Ctrl+Shift+A'], ['CmdOrCtrl+Shift+D', 'Ctrl+Shift+D'], ['Control + alt + space', 'Ctrl+Alt+Space'],
    ['Super+Enter', 'Super+Enter'], ['command+Escape', 'Super+Esc'], ['Option+f5', 'Alt+F5'], ['', ''],
  ];
  for (const [text, want] of cases) assert.equal(shortcutWords(text), want, text);
});

test('sizes use the largest unit not above the value', () => {
  const cases: [number, string][] = [
    [0, '0 B'], [-5, '0 B'], [1, '1 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [153_600_000, '146 MB'], [2_684_354_560, '2.5 GB'], [1024 ** 4 * 3, '3.0 TB'], [1024 ** 5, '1024 TB'],
  ];
  for (const [n, want] of cases) assert.equal(formatBytes(n), want, String(n));
});

test('speed test: ratings, times and measures', () => {
  assert.deepEqual([900, 1499, 1500, 2400, 2999, 3000].map(speedRating),
    ['Great for live', 'Great for live', 'Usable live', 'Usable live', 'Usable live', 'Summaries only']);
  assert.equal(speedRating(null), '—');
  assert.deepEqual([999, 1000, 2449].map(speedTime), ['999 ms', '1.0 s', '2.4 s']);
  // First delta after 2.4 s of a 3.4 s run: 12 characters are 3 tokens over 1 s.
  const row = measure('Lane', 1000, 3400, 4400, '  Red, green, blue.  '.slice(0, 14));
  assert.equal(row.firstTokenMs, 2400);
  assert.equal(row.rating, 'Usable live');
  assert.equal(row.totalMs, 3400);
  assert.ok(Math.abs((row.tokensPerSec ?? 0) - 3) < 1e-9);
  // No delta: first token is the whole time; an empty answer still counts one token.
  const none = measure('Lane', 0, null, 500, '');
  assert.equal(none.firstTokenMs, 500);
  assert.equal(none.tokensPerSec, 2);
});

test('speed test lanes follow the route and what is installed', () => {
  const cloudLabel = (m: string) => (m.startsWith('anthropic/') ? 'Claude' : null);
  const base = { defaultModel: 'local:x.gguf', cloudLabel, route: () => 'none', appleAvailable: false, presentLocal: [] };
  // The note sends the user to a download only in a build that has one.
  const before = services().localModels;
  for (const [localModels, notes] of [
    ['gemma-3-4b|https://models.example/gemma.gguf|ab12', ['Online model: sign in or add an API key to test it.', 'Local models: download one above to test on-device speed.']],
    ['', ['Online model: sign in or add an API key to test it.']],
  ] as const) {
    overrideServices({ localModels });
    assert.deepEqual(speedLanes(base), { lanes: [], notes }, localModels);
  }
  overrideServices({ localModels: before });
  // No on-device system model on Linux: no lane for it, whatever its helper says.
  const full = speedLanes({ ...base, route: () => 'free', appleAvailable: true, presentLocal: [{ label: 'Gemma', model: 'local:g.gguf' }] });
  assert.deepEqual(full.lanes.map((l) => [l.label, l.model]), [
    ['Claude · free tier', 'anthropic/claude-haiku-5.5'], ['Local: Gemma', 'local:g.gguf'],
  ]);
  assert.deepEqual(full.notes, []);
  assert.equal(speedLanes({ ...base, defaultModel: 'anthropic/opus', route: () => 'byok' }).lanes[0].label, 'Claude · your key');
});

test('resend cooldown counts whole seconds down to zero', () => {
  assert.deepEqual([0, 1, 59_001, 60_000, 90_000].map((t) => cooldownLeft(1000, 1000 + t)), [60, 60, 1, 0, 0]);
  assert.equal(cooldownLeft(null, 5), 0);
});

test('tour card: right of the spotlight, else below, else above, always inside the window', () => {
  const win = { width: 1280, height: 800 };
  const at = (left: number, top: number) => spotlight({ left, top, width: 100, height: 30 });
  // Room on the right.
  assert.deepEqual(placeCard(at(100, 100), win, 200), { left: 100 - 8 + 116 + 14, top: 92, width: 340 });
  // Near the right edge: below it, pulled inside.
  assert.deepEqual(placeCard(at(1150, 100), win, 200), { left: 1280 - 14 - 340, top: 92 + 46 + 14, width: 340 });
  // Near the bottom-right corner: above it.
  assert.deepEqual(placeCard(at(1150, 740), win, 200), { left: 1280 - 14 - 340, top: 732 - 14 - 200, width: 340 });
  // No target: centred; a narrow window narrows the card.
  assert.deepEqual(placeCard(null, win, 200), { left: (1280 - 340) / 2, top: 300, width: 340 });
  assert.deepEqual(placeCard(null, { width: 300, height: 100 }, 200), { left: 14, top: 14, width: 272 });
});

test('notification preferences merge over the defaults; empty kinds are never muted', () => {
  const p = mergePrefs('{"modelReady":false,"mutedDetectionKinds":["Zoom",3],"meetingDetection":"no"}');
  assert.deepEqual(p, { meetingDetection: true, modelReady: false, overdueTasks: true, teamActivity: true, mutedDetectionKinds: ['Zoom'] });
  assert.deepEqual(mergePrefs('{broken'), mergePrefs(null));
  assert.deepEqual(mergePrefs('[1]').mutedDetectionKinds, []);
  assert.equal(detectionNotifies(p, 'Zoom'), false);
  assert.equal(detectionNotifies(p, 'Webex'), true);
  assert.equal(detectionNotifies({ ...p, mutedDetectionKinds: [''] }, ''), true);
  assert.equal(detectionNotifies({ ...p, meetingDetection: false }, ''), false);
});

test('an explainer video opens only when the build serves videos and the id is known', () => {
  const before = services().videoUrl;
  try {
    const cases: [string, string, boolean][] = [
      ['', 'automations', false],
      ['https://files.example/videos', 'automations', true],
      ['https://files.example/videos', 'no-bot', true],
      ['https://files.example/videos', 'missing', false],
    ];
    for (const [url, id, opens] of cases) {
      overrideServices({ videoUrl: url });
      showGuide(null);
      const open = videoOpener(id);
      assert.equal(open !== null, opens, `${url || '(none)'} ${id}`);
      open?.();
      assert.deepEqual(guideState(), opens ? { kind: 'video', id } : null);
    }
  } finally {
    overrideServices({ videoUrl: before });
    showGuide(null);
  }
});
