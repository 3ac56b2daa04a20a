import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  allowedProperties, countBucket, durationBucket, fileFormat, filterOutgoing, modelFamily, scrubText,
} from '../../src/features/analytics/filter.ts';
import { setSettingsStore, settings } from '../../src/services/settings.ts';
import { MemoryStore } from './memory-store.ts';

test('scrubber removes home paths, e-mails, secrets and URL queries', () => {
  const cases: [string, string][] = [
    ['ENOENT: no such file /home/alice/Meetings/Board-review.md', 'ENOENT: no such file <path>'],
    ['open failed: /home/alice/secret plan.txt', 'open failed: <path> plan.txt'],
    ['at render (/home/bob/src/app/Widget.tsx:12:5)', 'at render (<path>/Widget.tsx:12:5)'],
    ['model ~/models/ggml-base.en.bin missing', 'model <path>/ggml-base.en.bin missing'],
    ['wrote C:\\Users\\carol\\notes\\summary.md', 'wrote <path>/summary.md'],
    ['locked:/Users/dave/Library', 'locked:/Users/<user>/Library'],
    ['mail ana.lopez+x@corp.example.com failed', 'mail <email> failed'],
    ['key sk-or-v1-abcdef0123456789 refused', 'key <redacted> refused'],
    ['jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl bad', 'jwt <redacted> bad'],
    [`token ${'a1B2'.repeat(10)}`, 'token <redacted>'],
    ['GET https://api.example.com/v1/x?key=abc#frag failed', 'GET https://api.example.com/v1/x failed'],
    ['load file:///home/eve/x.json', 'load <path>'],
    ['value `SELECT secret FROM t` wrong', 'value `<redacted>` wrong'],
    ['title "Quarterly board review with Acme" failed', 'title "<redacted>" failed'],
    ['short "ok" stays', 'short "ok" stays'],
    ['path=/var/lib/sonvel/sonvel.db locked', 'path=<path>/sonvel.db locked'],
  ];
  for (const [input, want] of cases) assert.equal(scrubText(input), want, input);
  assert.equal(scrubText('x'.repeat(30), 10), `${'x'.repeat(9)}…`);
  assert.equal([...scrubText('é'.repeat(600))].length, 500);
});

test('only allow-listed events pass, with the properties that match their schemas', () => {
  assert.deepEqual(allowedProperties('meeting_exported', { format: 'rtf' }), {});
  assert.deepEqual(allowedProperties('meeting_exported', { format: 'pdf', title: 'Board' }), { format: 'pdf' });
  assert.equal(allowedProperties('meeting_title_changed', { title: 'x' }), null);
  assert.equal(allowedProperties('toString', {}), null);
  assert.deepEqual(allowedProperties('app_opened', { first_run: 'yes', updated: true, previous_version: '1.2.3-beta.1' }), { updated: true, previous_version: '1.2.3-beta.1' });
  assert.deepEqual(allowedProperties('app_opened', { previous_version: '1.2' }), {});
  assert.deepEqual(allowedProperties('search_used', { results: 4.6, surface: 'search_view' }), { surface: 'search_view', results: 5 });
  assert.deepEqual(allowedProperties('search_used', { results: -1 }), {});
  assert.deepEqual(allowedProperties('search_used', { results: Infinity }), {});
});

test('buckets and families', () => {
  assert.deepEqual([0, 59_999, 60_000, 299_999, 300_000, 900_000, 1_800_000, 3_599_999, 3_600_000].map(durationBucket),
    ['<1m', '<1m', '1-5m', '1-5m', '5-15m', '15-30m', '30-60m', '30-60m', '60m+']);
  assert.deepEqual([-3, 0, 1, 2, 5, 6, 20, 21, 100, 101].map(countBucket), ['0', '0', '1', '2-5', '2-5', '6-20', '6-20', '21-100', '21-100', '100+']);
  const families: [string, string][] = [
    ['apple:foundation', 'apple'], ['pineapple-llm', 'apple'], ['anthropic/claude-haiku-5.5', 'claude'], ['openai/gpt-4o-mini', 'openai'],
    ['o3-mini', 'openai'], ['acme/o1', 'openai'], ['foo3-bar', 'other'], ['google/gemini-2.5-flash', 'gemini'],
    ['local:gemma-3-4b-it-Q4_K_M.gguf', 'gemma'], ['local:Llama-3.2-3B', 'llama'], ['local:Qwen3-4B', 'qwen'], ['mixtral-8x7b', 'mistral'],
    ['local:granite-3.3-2b', 'granite'], ['local:microsoft_Phi-4-mini', 'phi'], ['deepseek-r1', 'deepseek'], ['something', 'other'],
  ];
  for (const [m, want] of families) assert.equal(modelFamily(m), want, m);
  assert.deepEqual(['notes.VTT', 'x.rtf', 'docx', 'audio'].map(fileFormat), ['vtt', 'other', 'docx', 'audio']);
});

test('usage data and crash reports are off until the user ticks them', () => {
  setSettingsStore(new MemoryStore());
  assert.equal(settings.usageData(), false);
  assert.equal(settings.errorReports(), false);
  setSettingsStore(new MemoryStore({ 'sonvel.analytics.usageData': 'true', 'sonvel.errorReports.enabled': 'TRUE' }));
  assert.equal(settings.usageData(), true);
  assert.equal(settings.errorReports(), false);
});

const ctx = { usage: true, reports: true, launchId: 'launch-1', installId: 'install-1', userId: null as string | null };

test('outgoing filter: each kind of event leaves only under its own switch and ids', () => {
  const usage = { event: 'nav_view', properties: { view: 'settings', title: 'Board', app: 'sonvel-desktop', platform: 'linux', arch: 'x86_64', $os: 'x'.repeat(150) } };
  const out = filterOutgoing(usage, ctx)!;
  assert.deepEqual(out.properties, {
    $os: 'x'.repeat(100), app: 'sonvel-desktop', platform: 'linux', arch: 'x86_64', view: 'settings',
    distinct_id: 'install-1', $process_person_profile: false, $geoip_disable: true,
  });
  assert.equal(filterOutgoing(usage, { ...ctx, userId: 'u1' })!.properties.distinct_id, 'u1');
  assert.equal(filterOutgoing(usage, { ...ctx, usage: false }), null);

  const exception = {
    event: '$exception',
    properties: {
      $exception_list: Array.from({ length: 7 }, () => ({ type: 'Error', value: 'open /home/alice/a.txt', stacktrace: { frames: Array(60).fill({ filename: '/home/alice/app.js', lineno: 3, secret: 'x' }) } })),
      source: 'window_error', signed_in: true, distinct_id: 'u1', $set: { email: 'a@b.c' },
    },
  };
  const e = filterOutgoing(exception, { ...ctx, usage: false, userId: 'u1' })!;
  assert.equal(e.properties.distinct_id, 'launch-1');
  assert.equal(e.properties.$process_person_profile, false);
  assert.equal(e.properties.signed_in, undefined);
  assert.equal(e.properties.$set, undefined);
  const list = e.properties.$exception_list as { value: string; stacktrace: { type: string; frames: Record<string, unknown>[] } }[];
  assert.equal(list.length, 5);
  assert.equal(list[0].value, 'open <path>');
  assert.equal(list[0].stacktrace.type, 'raw');
  assert.equal(list[0].stacktrace.frames.length, 50);
  assert.equal(list[0].stacktrace.frames[0].filename, '<path>/app.js');
  assert.equal('secret' in list[0].stacktrace.frames[0], false);
  assert.equal(filterOutgoing(exception, { ...ctx, reports: false }), null);

  const identify = { event: '$identify', properties: { $set: { is_internal: true, email: 'a@b.c' }, $os: 'linux', title: 'x' } };
  assert.equal(filterOutgoing(identify, ctx), null);
  assert.deepEqual(filterOutgoing(identify, { ...ctx, userId: 'u1' })!.properties, {
    $os: 'linux', distinct_id: 'u1', $anon_distinct_id: 'install-1', $set: { is_internal: true }, $geoip_disable: true,
  });
  assert.equal(filterOutgoing(identify, { ...ctx, usage: false, userId: 'u1' }), null);
});
