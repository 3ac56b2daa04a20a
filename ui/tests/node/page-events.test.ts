import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emit, on, type PageEventName } from '../../src/services/page-events.ts';
import { storeCloudConsent } from '../../src/services/ai/consent.ts';
import { setSettingsStore, settings } from '../../src/services/settings.ts';
import { MemoryStore } from './memory-store.ts';

test('a page event reaches each listener with its detail until that listener stops', () => {
  const got: string[] = [];
  const offA = on('sonvel:open-sharing', ({ folderId, email }) => got.push(`a ${folderId} ${email ?? '-'}`));
  const fnB = () => got.push('b');
  const offB1 = on('sonvel:open-sharing', fnB);
  const offB2 = on('sonvel:open-sharing', fnB);
  emit('sonvel:open-sharing', { folderId: 'f1', email: 'x@y.z' });
  offB1();
  offB1();
  emit('sonvel:open-sharing', { folderId: 'f2' });
  offA();
  offB2();
  emit('sonvel:open-sharing', { folderId: 'f3' });
  emit('sonvel:sync-pulled');
  assert.deepEqual(got, ['a f1 x@y.z', 'b', 'b', 'a f2 -', 'b']);
});

test('a listener that stops, or throws, while a notice goes round does not cost the others theirs', () => {
  const got: string[] = [];
  const thrown: unknown[] = [];
  const queue = globalThis.queueMicrotask;
  globalThis.queueMicrotask = (fn) => { try { fn(); } catch (e) { thrown.push(e); } };
  try {
    const offFirst = on('sonvel:sync-pulled', () => { got.push('first'); offFirst(); offSecond(); });
    const offSecond = on('sonvel:sync-pulled', () => got.push('second'));
    const offThrows = on('sonvel:sync-pulled', () => { throw new Error('listener broke'); });
    const offLast = on('sonvel:sync-pulled', () => got.push('last'));
    emit('sonvel:sync-pulled');
    emit('sonvel:sync-pulled');
    for (const off of [offThrows, offLast]) off();
  } finally {
    globalThis.queueMicrotask = queue;
  }
  assert.deepEqual(got, ['first', 'last', 'last']);
  assert.deepEqual(thrown.map((e) => (e as Error).message), ['listener broke', 'listener broke']);
});

test('changing a followed preference sends its page event', () => {
  setSettingsStore(new MemoryStore());
  const cases: [string, () => void, PageEventName][] = [
    ['usage data', () => settings.setUsageData(true), 'sonvel:usage-data-changed'],
    ['error reports', () => settings.setErrorReports(false), 'sonvel:error-reports-changed'],
    ['feedback', () => settings.setWenloFeedback(true), 'sonvel:wenlo-feedback-changed'],
    ['briefings on', () => settings.setDossiersEnabled(true), 'sonvel:dossier-settings-changed'],
    ['briefing lead', () => settings.setDossiersLeadHours(24), 'sonvel:dossier-settings-changed'],
    ['coming up', () => settings.setComingUpDays(7), 'sonvel:comingup-days-changed'],
    ['cloud consent', () => storeCloudConsent('granted'), 'sonvel:cloud-ai-consent-changed'],
    ['cloud consent cleared', () => storeCloudConsent(null), 'sonvel:cloud-ai-consent-changed'],
  ];
  const names: PageEventName[] = [...new Set(cases.map((c) => c[2]))];
  for (const [what, change, want] of cases) {
    const got: string[] = [];
    const offs = names.map((n) => on(n, () => got.push(n)));
    change();
    offs.forEach((off) => off());
    assert.deepEqual(got, [want], what);
  }
  setSettingsStore(null);
});
