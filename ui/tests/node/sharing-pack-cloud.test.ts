import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { ActionItem, FullMeeting } from '../../src/bridge/records.ts';
import { HostedRest } from '../../src/features/sync/rest.ts';
import { hostedPackCloud } from '../../src/features/sharing/pack-cloud.ts';
import { actionItemChanges } from '../../src/features/sharing/sends.ts';
import { HostedFake } from './hosted-fake.ts';

const item = (id: string, over: Partial<ActionItem> = {}): ActionItem => ({
  id, meeting_id: 'm1', title: `Item ${id}`, assignee_name: null, assignee_uid: null, status: 'approved', due: null,
  created_at: 0, updated_at: 0, meeting_title: 'Beta plan', project_id: null, ...over,
});

test('the pack\'s action items reach the hosted rows: read, inserted once, patched; refusals surface', async () => {
  const fake = new HostedFake();
  await fake.start();
  try {
    const ana = fake.addUser('u-ana', 'ana@example.test');
    const pushed: string[] = [];
    const cloud = hostedPackCloud({
      rest: new HostedRest({ base: fake.url, key: 'k', token: () => ana.token, refresh: async () => false, timeoutMs: 5000 }),
      userId: () => 'u-ana',
      getMeeting: async (id) => ({ id } as FullMeeting),
      pushMeeting: async (_uid, m) => { pushed.push(m.id); return pushed.length > 1 ? 'dropped' : 'pushed'; },
    });
    await cloud.pushMeeting('m1');
    await assert.rejects(cloud.pushMeeting('m1'), /changed while it was being synced/);
    await cloud.insertActionItems([item('a1'), item('a2', { due: '2026-12-19' })], 'u-ana');
    // Inserting an id that is already there keeps the row as it was.
    await cloud.insertActionItems([item('a1', { title: 'Other' })], 'u-ana');
    const rows = await cloud.readActionItems('m1');
    assert.deepEqual(rows.map((r) => [r.id, r.title, r.due]).sort(), [['a1', 'Item a1', null], ['a2', 'Item a2', '2026-12-19']]);
    const { patches } = actionItemChanges([item('a2', { due: '2026-12-20' })], rows);
    assert.deepEqual(patches, [{ id: 'a2', patch: { due: '2026-12-20' } }]);
    await cloud.updateActionItem('a2', patches[0].patch);
    assert.equal(fake.rows('action_items').find((r) => r.id === 'a2')?.due, '2026-12-20');
    assert.equal(fake.rows('action_items').find((r) => r.id === 'a1')?.owner_id, 'u-ana');
    fake.fail('500');
    await assert.rejects(cloud.readActionItems('m1'));
  } finally {
    await fake.stop();
  }
});
