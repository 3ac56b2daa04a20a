import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EXTRACT_INSTRUCTION, NO_ARRAY, extractActionItems, matchAssignee, parseActionItems } from '../../src/features/tasks/extract.ts';

const item = (title: string, assignee_name: string | null = null, due: string | null = null) =>
  ({ title, assignee_name, assignee_uid: null, due });

test('replies are read into items', () => {
  const cases: [string, ReturnType<typeof item>[]][] = [
    ['[]', []],
    ['```json\n[{"title":"Send deck","assignee":"Ana","due":"Friday"}]\n```', [item('Send deck', 'Ana', 'Friday')]],
    ['```\n[{"title":" Book room ","assignee":"  ","due":null}]```', [item('Book room')]],
    ['Here you go: [{"title":"A"}] hope it helps', [item('A')]],
    ['[{"title":""},{"title":5},{"nope":1},null,"x",{"title":"Keep","assignee":3,"due":" end of Q3 "}]', [item('Keep', null, 'end of Q3')]],
  ];
  for (const [reply, want] of cases) assert.deepEqual(parseActionItems(reply), want, reply);
});

test('replies without an array fail with the one message', () => {
  for (const reply of ['', 'No action items.', '] then [', '{"title":"x"}', '[not json]']) {
    assert.throws(() => parseActionItems(reply), { message: NO_ARRAY }, reply);
  }
});

const members = [
  { user_id: 'u1', role: 'editor', email: 'ana.lopez@example.com', display_name: 'Ana Lopez' },
  { user_id: 'u2', role: 'editor', email: 'bo@example.com', display_name: 'Bo Chen' },
  { user_id: 'u3', role: 'viewer', email: 'carl@example.com', display_name: 'Carl Berg' },
  { user_id: 'u4', role: 'viewer', email: 'carla@example.com', display_name: 'Carl Adams' },
];

test('assignees match one member by name, mail name, or first word', () => {
  const cases: [string, string | null][] = [
    ['Ana Lopez', 'u1'], ['  ana lopez ', 'u1'], ['bo', 'u2'], ['ANA', 'u1'], ['Bo Smith', 'u2'],
    ['Carl', 'u3'], // exactly one mail name
    ['Carl Jensen', null], // two members whose first name is Carl
    ['Carla', 'u4'], ['Dana', null], ['', null],
  ];
  for (const [name, want] of cases) assert.equal(matchAssignee(name, members)?.user_id ?? null, want, name);
});

test('extraction sends the transcript with the instruction, matches names and tracks the count', async () => {
  const seen: unknown[] = [];
  const tracked: unknown[] = [];
  const items = await extractActionItems(
    [{ t0_ms: 65_000, speaker: 'Ana', text: 'I will send the deck Friday.' }], 'openai/gpt-4o-mini', members, true,
    {
      generate: async (user, system, model, opts) => { seen.push({ user, system, model, opts }); return '[{"title":"Send the deck","assignee":"Ana","due":"Friday"},{"title":"Call Dana","assignee":"Dana"}]'; },
      track: (e, p) => tracked.push([e, p]),
      lastRoute: () => 'byok',
    },
  );
  assert.deepEqual(seen, [{ user: '[1:05] Ana: I will send the deck Friday.', system: EXTRACT_INSTRUCTION, model: 'openai/gpt-4o-mini', opts: { interactive: true } }]);
  assert.deepEqual(items, [
    { title: 'Send the deck', assignee_name: 'Ana', assignee_uid: 'u1', due: 'Friday' },
    { title: 'Call Dana', assignee_name: 'Dana', assignee_uid: null, due: null },
  ]);
  assert.deepEqual(tracked, [['tasks_extracted', { ai_route: 'byok', count: '2-5' }]]);
});
