import { test } from 'node:test';
import assert from 'node:assert/strict';
import { actionsLine, detailLine, runMessage } from '../../src/features/automations/folder-rules/texts.ts';
import { readRuleConfig } from '../../src/features/automations/folder-rules/schedule.ts';
import { actionLabel, automationSummary, meetingRunText } from '../../src/features/automations/texts.ts';

const tagName = (id: string) => (id === 't1' ? 'Sales' : id);

test('history lines from run details', () => {
  const cases: [string, object, string][] = [
    ['empty', {}, 'No meetings in scope'],
    ['failed', { error: 'This folder no longer exists.' }, 'This folder no longer exists.'],
    ['done', { digest: { output_id: 'o1' }, carried: 1, tasks: { extracted: 1, skipped: 0, failed: 2, gave_up: 1 } },
      'Report saved · 1 meeting retried from earlier runs · 1 task suggested; 2 task extractions failed; 1 gave up after 3 attempts'],
    ['failed', { digest: { error: 'no-ai' }, automations: [{ tag_id: 't1', matched: 2, executed: 1, queued: 1, failed: 1, errors: 2, error: 'x' }, { tag_id: 't9', matched: 0, executed: 0, queued: 0, failed: 0, errors: 0 }] },
      'Digest failed: no-ai · “Sales”: 2 matched, 1 ran, 1 awaiting approval, 1 action failed, 2 meetings couldn\'t be checked (will retry) (x) · “t9”: 0 matched, 0 ran, 0 awaiting approval'],
    ['failed', { sends: [{ destination: 'dovmer', sent: 0, failed: 0, pending: 2, error: 'Sign in to send.' }, { destination: 'other', sent: 3, failed: 1, gave_up: 1 }] },
      'Dovmer Delivery: 0 sent, 2 waiting to send (Sign in to send.) · other: 3 sent, 1 failed, 1 gave up after 3 attempts'],
  ];
  for (const [status, detail, want] of cases) assert.equal(detailLine({ status, detail: JSON.stringify(detail) }, tagName), want);
  assert.equal(detailLine({ status: 'done', detail: 'not json' }, tagName), '');
});

test('run messages and action lines', () => {
  const cases: [object, string][] = [
    [{ ran: false, busy: true }, 'R: Already running. Wait for it to finish, then try again.'],
    [{ ran: false }, 'R: Nothing to run right now.'],
    [{ ran: true, status: 'empty', meetingCount: 0 }, 'R: No meetings in scope — nothing to do.'],
    [{ ran: true, status: 'failed', meetingCount: 3 }, 'R: The run failed — see History for details.'],
    [{ ran: true, status: 'done', meetingCount: 1 }, 'R: Done — 1 meeting processed.'],
  ];
  for (const [r, want] of cases) assert.equal(runMessage('R', r as never), want);
  assert.equal(actionsLine(readRuleConfig({ digest: { enabled: false } }), tagName), 'no actions');
  assert.equal(actionsLine(readRuleConfig({ extract_tasks: true, automation_tag_ids: ['t1'], sends: [{ destination: 'dovmer_pack' }] }), tagName),
    'digest · extract tasks · automation “Sales” · send → Dovmer (proposed actions)');
});

test('automation summaries and action labels', () => {
  const a = (match: object, ai: object, actions: object) => automationSummary({ tag_id: 't', enabled: true, match, ai_classify: { enabled: false, ...ai }, actions });
  assert.equal(a({}, {}, {}), 'When no conditions → tag only');
  assert.equal(a({ title_keywords: ['standup', 'daily'], attendee_emails: ['a@b.c', 'd@e.f'], sources: ['teams', 'web'], schedule_window: {} }, { enabled: true, hint: 'x' },
    { project_id: 'p', summary_prompt_text: 's', sends: [{ destination: 'dovmer', mode: 'ask' }] }),
  'When title ~ standup / daily · 2 email(s) · source: teams, web · in a schedule window · AI classification → file, summary, 1 send(s)');
  assert.equal(a({ attendee_names: ['ana'] }, { enabled: true, hint: '  ' }, { workflow_id: 'w' }), 'When name ~ ana → workflow');
  assert.deepEqual(['send:dovmer_pack', 'send:kestrin', 'tag'].map(actionLabel), ['send → Dovmer (proposed actions)', 'send → kestrin', 'tag']);
});

test('the meeting page line after running automations', () => {
  const cases: [number, number, number, number, string][] = [
    [0, 0, 0, 0, 'No automations matched this meeting.'],
    [1, 0, 0, 0, '1 automation matched'],
    [1, 1, 0, 0, '1 automation matched · 1 action run'],
    [2, 3, 1, 2, '2 automations matched · 3 actions run · 1 queued for approval · 2 failed'],
    [2, 0, 1, 1, '2 automations matched · 1 queued for approval · 1 failed'],
  ];
  for (const [matched, executed, queued, failed, want] of cases) assert.equal(meetingRunText({ matched, executed, queued, failed }), want);
});
