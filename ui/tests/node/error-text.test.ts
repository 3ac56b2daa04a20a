import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { errorText } from '../../src/bridge/invoke.ts';
import { JobStore } from '../../src/components/job-store.ts';
import { errorInput } from '../../src/features/sync/sync-core.ts';

class Odd { toString() { return 'odd'; } }
const cyclic: Record<string, unknown> = { code: 7 };
cyclic.self = cyclic;

test('errorText: every kind of rejection becomes readable text', () => {
  const cases: [string, unknown, string][] = [
    ['the backend text unchanged', 'meeting not found: m-42', 'meeting not found: m-42'],
    ['an empty backend text stays empty', '', ''],
    ['text with markup-like characters unchanged', '  <b>db</b> locked\n', '  <b>db</b> locked\n'],
    ['an Error gives its message', new Error('boom'), 'boom'],
    ['an Error subclass gives its message', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['an object with a message', { message: 'quota exceeded', code: 429 }, 'quota exceeded'],
    ['an object with an error text', { error: 'invalid_grant' }, 'invalid_grant'],
    ['a nested service error', { error: { message: 'rate limited', type: 'x' } }, 'rate limited'],
    ['message wins over error', { message: 'first', error: 'second' }, 'first'],
    ['a non-text message falls back to the error', { message: 5, error: 'second' }, 'second'],
    ['an object without either is shown as JSON', { code: 1 }, '{"code":1}'],
    ['an array as JSON', ['a', 1], '["a",1]'],
    ['an empty object', {}, 'Unknown error'],
    ['a cycle', cyclic, 'Unknown error'],
    ['a class instance without fields names its class', new Odd(), 'Unknown error (Odd)'],
    ['a number', 42, '42'],
    ['a boolean', false, 'false'],
    ['null', null, 'Unknown error'],
    ['undefined', undefined, 'Unknown error'],
  ];
  for (const [name, input, want] of cases) assert.equal(errorText(input), want, name);
  for (const [, input] of cases) assert.doesNotMatch(errorText(input), /\[object /);
});

test('former copies of the rule now answer the same: job store and the sync error classifier', async () => {
  const store = new JobStore();
  await store.run('k', { meta: null, run: async () => { throw { message: 'disk full' }; } });
  assert.deepEqual(store.state('k'), { status: 'error', meta: null, error: 'disk full' });
  assert.equal(errorInput({ error: 'permission denied for table tasks', code: '42501' }).message, 'permission denied for table tasks');
  assert.equal(errorInput('offline').message, 'offline');
});

// A rejection turned into text anywhere else would again print objects as
// "[object Object]" or drop a service's reason: one rule, in the bridge.
test('no view or module converts a rejection to text by hand', () => {
  const root = join(dirname(fileURLToPath(import.meta.url)), '../../src');
  const patterns = [
    /instanceof Error \? \w+\.message/,
    /String\((e|err|error|reason)\)/,
  ];
  // The hosts sit below the bridge and hand the page the backend's text themselves.
  const allowed = new Set(['bridge/invoke.ts', 'host/http.ts', 'host/webkit.ts', 'features/analytics/wiring.ts']);
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) { walk(path); continue; }
      if (!/\.tsx?$/.test(name)) continue;
      const rel = path.slice(root.length + 1);
      if (allowed.has(rel)) continue;
      readFileSync(path, 'utf8').split('\n').forEach((line, i) => {
        if (patterns.some((p) => p.test(line))) found.push(`${rel}:${i + 1}: ${line.trim()}`);
      });
    }
  };
  walk(root);
  assert.deepEqual(found, []);
});
