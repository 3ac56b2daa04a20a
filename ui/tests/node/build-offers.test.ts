// No page of a build offers what that build cannot do: the texts that send
// the user to a local model or speak of the latest version follow the build
// settings, and every other such text in the page sources is one that offers
// nothing (listed below with why).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { extname, join, relative } from 'node:path';
import { buildOffers, localModelDownload, type BuildOffers } from '../../src/bridge/config.ts';
import { servicesFromEnv, type Services } from '../../src/bridge/build-settings.ts';
import { OFFERED_TEXTS, offeredText, type OfferedTextName } from '../../src/bridge/build-words.ts';

const SRC = new URL('../../src', import.meta.url).pathname;
const OFFERS = /local models?\b|latest version/i;

const settings = (patch: Partial<Services>): Services => ({ ...servicesFromEnv({}), ...patch });

test('what a build offers comes from its settings', () => {
  const gemma = 'gemma-3-4b|https://models.example/gemma.gguf|ab12';
  const cases: [Partial<Services>, BuildOffers][] = [
    [{}, { localModels: false, updates: false }],
    [{ localModels: gemma }, { localModels: true, updates: false }],
    [{ localModels: ' gemma-3-4b||ab12 , ' }, { localModels: false, updates: false }],
    [{ updatePubkey: 'key', updateStorageUrl: 'https://storage.example' }, { localModels: false, updates: true }],
    [{ updatePubkey: 'key', hostedUrl: 'https://hosted.example' }, { localModels: false, updates: true }],
    [{ updatePubkey: 'key' }, { localModels: false, updates: false }],
    [{ updateStorageUrl: 'https://storage.example', hostedUrl: 'https://hosted.example' }, { localModels: false, updates: false }],
  ];
  for (const [patch, want] of cases) assert.deepEqual(buildOffers(settings(patch)), want, JSON.stringify(patch));
  assert.deepEqual(localModelDownload('gemma-3-4b', settings({ localModels: `qwen3-4b|https://q.example|cd, ${gemma}` })),
    { url: 'https://models.example/gemma.gguf', sha256: 'ab12' });
  assert.equal(localModelDownload('qwen3-4b', settings({ localModels: gemma })), null);
});

test('each text keeps its full wording where the build offers the thing, and never names it where not', () => {
  const names = Object.keys(OFFERED_TEXTS) as OfferedTextName[];
  const everything: BuildOffers = { localModels: true, updates: true };
  const nothing: BuildOffers = { localModels: false, updates: false };
  for (const name of names) {
    const full = offeredText(name, { version: '1.2.3' }, everything);
    assert.equal(full, OFFERED_TEXTS[name].full.replace('{version}', '1.2.3'), name);
    const without = offeredText(name, { version: '1.2.3' }, nothing);
    assert.doesNotMatch(without, OFFERS, name);
    assert.doesNotMatch(without, /download/i, name);
  }
  // This build, as it was configured.
  const built = buildOffers(servicesFromEnv(process.env));
  for (const name of names) {
    if (!built[OFFERED_TEXTS[name].needs]) assert.doesNotMatch(offeredText(name, {}, built), OFFERS, name);
  }
  assert.equal(offeredText('upToDate', { version: '2.0.0' }, everything), 'You\'re on the latest version (v2.0.0).');
  assert.equal(offeredText('upToDate', { version: '2.0.0' }, nothing), 'This build has no update source; update Sonvel where you installed it.');
});

// Texts in the page sources that mention local models or the latest version
// and offer nothing, with why.
const OFFER_NOTHING: [file: string, text: string, why: string][] = [
  ['features/workflows/WorkflowsTab.tsx', '\'Local model\'', 'the label of a block that already runs on one'],
  ['features/chat/ChatPanel.tsx', 'local models can\'t call tools', 'said only while a local model is picked'],
  ['features/settings/AiTab.tsx', 'Reply with exactly: Local model OK', 'the prompt of an installed model\'s test'],
  ['features/settings/AiTab.tsx', 'used by local models', 'shown only when a model is on disk'],
  ['features/settings/AiTab.tsx', 'Local models include a one-time load', 'about the lanes of installed models'],
  ['features/autosort/ToSortPage.tsx', 'a free local model, Apple Intelligence,', 'macOS only; left out of this build'],
];

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return ['.ts', '.tsx'].includes(extname(e.name)) && !e.name.endsWith('.gen.ts') ? [path] : [];
  });
}

test('no other page text offers a local model or speaks of the latest version', () => {
  const found: string[] = [];
  for (const path of sources(SRC)) {
    const file = relative(SRC, path);
    if (file === join('bridge', 'build-words.ts')) continue;
    readFileSync(path, 'utf8').split('\n').forEach((line, i) => {
      const code = line.trim();
      if (code.startsWith('//') || code.startsWith('*') || code.startsWith('/*')) return;
      if (!OFFERS.test(code)) return;
      if (OFFER_NOTHING.some(([f, text]) => f === file && code.includes(text))) return;
      found.push(`${file}:${i + 1}: ${code}`);
    });
  }
  assert.deepEqual(found, [], 'put such a text in bridge/build-words.ts, or list it above with why it offers nothing');
});
