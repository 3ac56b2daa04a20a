import { test } from 'node:test';
import assert from 'node:assert/strict';
import { folderShowsSubfolders, setSettingsStore, settings } from '../../src/services/settings.ts';
import { remapModel } from '../../src/services/ai/models.ts';
import { copilotVisionModel, defaultModel, maxTokensFor, modelFor } from '../../src/services/ai/model-choice.ts';
import { migrateSiblingKeys } from '../../src/services/sibling-keys.ts';
import { BUILTIN_PROMPTS, prompts } from '../../src/services/ai/prompts.ts';
import { isOverdue, newStageId, normalizeStages, saveTaskStages, stageById, taskStages } from '../../src/features/tasks/task-stages.ts';
import { MemoryStore } from './memory-store.ts';

function withStore(init: Record<string, string> = {}) {
  const s = new MemoryStore(init);
  setSettingsStore(s);
  return s;
}

test('key copy from the sibling application runs once and never overwrites', () => {
  const s = withStore({
    'qorm.llm.model': 'openai/gpt-4o-mini',
    'sonvel.llm.model': 'google/gemini-2.5-pro',
    'qorm.onboarded': 'true',
    'unrelated': 'x',
  });
  migrateSiblingKeys();
  assert.equal(s.getItem('sonvel.llm.model'), 'google/gemini-2.5-pro');
  assert.equal(s.getItem('sonvel.onboarded'), 'true');
  assert.equal(s.getItem('sonvel.migrated.v1'), 'true');
  // The moved key's old copy is gone; the one not moved stays.
  assert.equal(s.getItem('qorm.onboarded'), null);
  assert.equal(s.getItem('qorm.llm.model'), 'openai/gpt-4o-mini');
  assert.equal(s.getItem('unrelated'), 'x');
  // A second start copies nothing even when new sibling keys appeared.
  s.setItem('qorm.asr.engine', 'parakeet');
  migrateSiblingKeys();
  assert.equal(s.getItem('sonvel.asr.engine'), null);
});

test('retired model ids are remapped in every model getter', () => {
  assert.equal(remapModel('anthropic/claude-sonnet-4.5'), 'anthropic/claude-sonnet-5.5');
  assert.equal(remapModel('anthropic/claude-sonnet-5'), 'anthropic/claude-sonnet-5.5');
  assert.equal(remapModel('openai/gpt-5.1'), 'openai/gpt-5.1');
  withStore({
    'sonvel.llm.model': 'anthropic/claude-opus-4.8',
    'sonvel.chat.model': 'anthropic/claude-opus-4.8',
    'sonvel.autogen.model': 'anthropic/claude-opus-4.8',
  });
  assert.equal(defaultModel(), 'anthropic/claude-opus-5.5');
  assert.equal(modelFor('chat'), 'anthropic/claude-opus-5.5');
  assert.equal(modelFor('summary'), 'anthropic/claude-opus-5.5');
  assert.equal(settings.autogenModel(), 'anthropic/claude-opus-5.5');
  withStore();
  assert.equal(defaultModel(), 'anthropic/claude-haiku-5.5');
  assert.equal(modelFor('actions'), 'anthropic/claude-haiku-5.5');
});

test('copilot vision model falls back to an image-capable model', () => {
  withStore({ 'sonvel.copilot.visionModel': 'openai/gpt-4o-mini' });
  assert.equal(copilotVisionModel(), 'google/gemini-2.5-flash');
  withStore({ 'sonvel.copilot.visionModel': 'anthropic/claude-sonnet-4.5' });
  assert.equal(copilotVisionModel(), 'anthropic/claude-sonnet-5.5');
  withStore({ 'sonvel.llm.model': 'openai/gpt-5.1' });
  assert.equal(copilotVisionModel(), 'openai/gpt-5.1');
});

test('boolean and choice keys read their defaults from odd values', () => {
  withStore({
    'sonvel.ai.length': 'DETAILED',
    'sonvel.ai.source': 'none',
    'sonvel.consent.enabled': 'yes',
    'sonvel.analytics.usageData': 'no',
    'sonvel.transcription.mode': 'Cloud',
    'sonvel.systemAudio.enabled': '1',
  });
  assert.equal(settings.responseLength(), 'standard');
  assert.equal(settings.aiSource(), 'auto');
  assert.equal(settings.consentEnabled(), false);
  assert.equal(settings.usageData(), false);
  assert.equal(settings.transcriptionMode(), 'local');
  assert.equal(settings.systemAudio(), false);
  withStore();
  assert.equal(settings.consentEnabled(), true);
  assert.equal(settings.autoDetect(), true);
  assert.equal(settings.selectedPrompt(), 'general');
  assert.equal(maxTokensFor('detailed'), 4096);
  assert.equal(maxTokensFor('standard'), null);
});

test('prompt list and folder overrides survive malformed values', () => {
  withStore({ 'sonvel.prompts': '{not json', 'sonvel.folders.recursiveOverrides': '[1,2]', 'sonvel.folders.recursiveDefault': 'true' });
  assert.deepEqual(prompts().map((p) => p.id), ['general', 'actions', 'minutes']);
  assert.equal(folderShowsSubfolders('f1'), true);
  withStore({ 'sonvel.prompts': '[]', 'sonvel.folders.recursiveOverrides': '{"f1":false}', 'sonvel.folders.recursiveDefault': 'true' });
  assert.equal(prompts().length, 3);
  assert.equal(folderShowsSubfolders('f1'), false);
  assert.equal(folderShowsSubfolders('f2'), true);
  assert.ok(BUILTIN_PROMPTS[0].text.startsWith('You are an expert meeting note-taker.'));
  assert.ok(BUILTIN_PROMPTS[0].text.includes('\n\n## Summary\nA concise paragraph'));
});

test('task stage normalisation', () => {
  const cases: [unknown, unknown][] = [
    [
      [{ id: 'review', title: '  ' }, { id: 'done', title: ' Shipped ', terminal: true }],
      [{ id: 'review', title: 'review' }, { id: 'done', title: 'Shipped', terminal: true }],
    ],
    [[{ id: 'suggested', title: 'Suggested' }], [{ id: 'approved', title: 'To do' }, { id: 'done', title: 'Done', terminal: true }]],
    [
      [{ id: 'a', title: 'A' }, { id: 'a', title: 'again' }, { id: '', title: 'x' }, { id: 5, title: 'n' }, { id: 'b', title: 7 },
        { id: 'fin', title: 'Finished', terminal: true }, { id: 'c', title: ' C ' }],
      [{ id: 'a', title: 'A' }, { id: 'c', title: 'C' }, { id: 'done', title: 'Finished', terminal: true }],
    ],
    ['not a list', [{ id: 'approved', title: 'To do' }, { id: 'done', title: 'Done', terminal: true }]],
  ];
  for (const [input, want] of cases) assert.deepEqual(normalizeStages(input), want, JSON.stringify(input));
});

test('task stages read and write normalised', () => {
  const s = withStore({ 'sonvel.tasks.stages': '[]' });
  assert.deepEqual(taskStages().map((x) => x.id), ['approved', 'in_progress', 'done']);
  s.setItem('sonvel.tasks.stages', 'garbage');
  assert.deepEqual(taskStages().map((x) => x.id), ['approved', 'in_progress', 'done']);
  saveTaskStages([{ id: 'done', title: 'Closed', terminal: true }, { id: 'x', title: 'X' }]);
  assert.deepEqual(JSON.parse(s.getItem('sonvel.tasks.stages')!), [{ id: 'x', title: 'X' }, { id: 'done', title: 'Closed', terminal: true }]);
  assert.equal(stageById(taskStages(), 'nope').id, 'x');
  assert.match(newStageId(), /^stage_[0-9a-z]{7}$/);
});

test('overdue rule', () => {
  // TZ is Europe/Berlin for this run.
  const day1 = new Date(2024, 2, 1, 23, 59);
  const day2 = new Date(2024, 2, 2, 0, 0, 1);
  assert.equal(isOverdue('2024-03-01', 'approved', day1), false);
  assert.equal(isOverdue('2024-03-01', 'approved', day2), true);
  assert.equal(isOverdue(' 2024-03-01 ', 'approved', day2), true);
  assert.equal(isOverdue('2024-03-01', 'done', day2), false);
  assert.equal(isOverdue('', 'approved', day2), false);
  assert.equal(isOverdue(null, 'approved', day2), false);
  const instant = '2024-03-01T10:00:00+01:00';
  assert.equal(isOverdue(instant, 'in_progress', new Date(Date.parse(instant) - 1)), false);
  assert.equal(isOverdue(instant, 'in_progress', new Date(Date.parse(instant) + 1)), true);
  assert.equal(isOverdue('next friday', 'approved', day2), false);
});
