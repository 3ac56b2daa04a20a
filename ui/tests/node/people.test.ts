import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { ActionItem, MeetingAttendees } from '../../src/bridge/records.ts';
import {
  NO_IDENTITY, PeopleCache, companyLabel, groupPeople, isPersonal, ownIdentity,
} from '../../src/features/people/group.ts';
import { FREE_MAIL_DOMAINS, FREE_MAIL_LABELS, FREE_MAIL_PROVIDERS } from '../../src/features/account/free-mail.ts';

const DAY = 86_400_000;
type Who = [string | null, string | null];
const meeting = (id: string, day: number, ...who: Who[]): MeetingAttendees => ({
  id, title: `Meeting ${id}`, project_id: null, created_at: day * DAY, attendees: who.map(([name, email]) => ({ name, email })),
});
const item = (id: string, meeting_id: string, assignee: string | null, status = 'open'): ActionItem => ({
  id, meeting_id, title: `Task ${id}`, assignee_name: assignee, assignee_uid: null, status, due: null,
  created_at: 0, updated_at: 0, meeting_title: `Meeting ${meeting_id}`, project_id: null,
});

const ME = ownIdentity([{ email: ' Me@Acme.io ', name: 'Sam  Rivera' }, { email: null, name: null }]);

interface Case {
  name: string;
  meetings: MeetingAttendees[];
  items?: ActionItem[];
  own?: typeof ME;
  people: [string, string | null, string[], string[]?][]; // name, email, meetings, open items
  companies?: [string, string, string[]][]; // label, domain, people keys
}

const cases: Case[] = [
  {
    name: 'one person seen with an address and once by name alone',
    meetings: [meeting('a', 1, ['Ana Li', 'ana@globex.com']), meeting('b', 2, [' ana  li ', null])],
    people: [['Ana Li', 'ana@globex.com', ['b', 'a']]],
    companies: [['Globex', 'globex.com', ['ana@globex.com']]],
  },
  {
    name: 'two addressed people sharing a name leave that name alone',
    meetings: [meeting('a', 1, ['Ana Li', 'ana@globex.com'], ['Ana Li', 'ana.li@initech.com']), meeting('b', 2, ['Ana Li', null])],
    people: [['Ana Li', null, ['b']], ['Ana Li', 'ana@globex.com', ['a']], ['Ana Li', 'ana.li@initech.com', ['a']]],
  },
  {
    name: 'a colleague at the user\'s own domain is a person but no company; the user is left out',
    own: ME,
    meetings: [meeting('a', 1, ['Bo', 'bo@acme.io'], ['Sam Rivera', 'me@acme.io'], ['sam rivera', null], ['Cy', 'cy@initech.com'])],
    people: [['Bo', 'bo@acme.io', ['a']], ['Cy', 'cy@initech.com', ['a']]],
    companies: [['Initech', 'initech.com', ['cy@initech.com']]],
  },
  {
    name: 'free-mail domains and first labels are personal; labels are capitalised words',
    meetings: [meeting('a', 1, ['G', 'g@gmail.com'], ['Y', 'y@yahoo.co.uk'], ['W', 'w@web.de'], ['N', 'n'], ['D', 'd@north-star_labs.com'])],
    people: [['G', 'g@gmail.com', ['a']], ['Y', 'y@yahoo.co.uk', ['a']], ['W', 'w@web.de', ['a']], ['N', 'n', ['a']], ['D', 'd@north-star_labs.com', ['a']]],
    companies: [['North Star Labs', 'north-star_labs.com', ['d@north-star_labs.com']]],
  },
  {
    name: 'the name seen most often wins; a tie keeps the first seen; no name shows the address',
    meetings: [
      meeting('a', 1, ['Robert', 'rob@x.org'], ['', 'quiet@x.org']), meeting('b', 2, ['Rob', 'rob@x.org']),
      meeting('c', 3, ['Rob', 'ROB@x.org'], ['Kim', 'kim@y.org']), meeting('d', 4, ['Kimberly', 'kim@y.org']),
    ],
    people: [['Kim', 'kim@y.org', ['d', 'c']], ['Rob', 'rob@x.org', ['c', 'b', 'a']], ['quiet@x.org', 'quiet@x.org', ['a']]],
    companies: [['Y', 'y.org', ['kim@y.org']], ['X', 'x.org', ['rob@x.org', 'quiet@x.org']]],
  },
  {
    name: 'more meetings first when the last meeting is the same; blanks skipped; once per meeting',
    meetings: [meeting('a', 1, ['Al', 'al@x.org']), meeting('b', 5, ['Bea', 'bea@x.org'], ['Al', 'al@x.org'], ['Al', 'al@x.org'], [' ', null], [null, null])],
    people: [['Al', 'al@x.org', ['b', 'a']], ['Bea', 'bea@x.org', ['b']]],
  },
  {
    name: 'named speakers are met by name; an invited name counts once; one address by that name takes them in',
    meetings: [
      { ...meeting('a', 1), speakers: ['Tom Berg', 'Ida'] },
      { ...meeting('b', 2, ['Ida', null]), speakers: ['ida'] },
      { ...meeting('c', 3, ['Tom Berg', 'tom@globex.com']), speakers: ['Tom Berg'] },
    ],
    people: [['Tom Berg', 'tom@globex.com', ['c', 'a']], ['Ida', null, ['b', 'a']]],
  },
  {
    name: 'open items by full name, else first name, else everyone of the meeting; done and suggested left out',
    meetings: [meeting('a', 1, ['Dana Scully', 'dana@fbi.gov'], ['Dana Reyes', 'reyes@fbi.gov'], ['Al Fox', 'al@fbi.gov'])],
    items: [
      item('full', 'a', 'dana  SCULLY'), item('first', 'a', 'DANA'), item('short', 'a', 'Al'), item('none', 'a', null),
      item('done', 'a', 'Dana Scully', 'done'), item('sugg', 'a', null, 'suggested'), item('other', 'z', null),
    ],
    people: [
      ['Dana Scully', 'dana@fbi.gov', ['a'], ['full', 'first', 'none']],
      ['Dana Reyes', 'reyes@fbi.gov', ['a'], ['first', 'none']],
      ['Al Fox', 'al@fbi.gov', ['a'], ['none']],
    ],
  },
];

test('grouping people and companies', () => {
  for (const c of cases) {
    const { people, companies } = groupPeople(c.meetings, c.items ?? [], c.own ?? NO_IDENTITY);
    assert.deepEqual(people.map((p) => [p.name, p.email, p.meetings.map((m) => m.id), ...(c.items ? [p.openActionItems.map((i) => i.id)] : [])]),
      c.people, c.name);
    if (c.companies) {
      assert.deepEqual(companies.map((x) => [x.label, x.domain, x.people.map((p) => p.key)]), c.companies, c.name);
    }
  }
});

test('person and company figures', () => {
  const { people, companies } = groupPeople([
    meeting('a', 1, ['Ana', 'ana@globex.com']), meeting('b', 3, ['Ana', 'ana@globex.com'], ['Bo', 'bo@globex.com']),
    meeting('c', 2, ['Bo', 'bo@globex.com']),
  ], []);
  assert.deepEqual(people.map((p) => [p.key, p.domain, p.meetingCount, p.firstMet / DAY, p.lastMet / DAY]),
    [['ana@globex.com', 'globex.com', 2, 1, 3], ['bo@globex.com', 'globex.com', 2, 2, 3]]);
  const [g] = companies;
  assert.deepEqual([g.personCount, g.meetingCount, g.meetings.map((m) => m.id), g.firstMet / DAY, g.lastMet / DAY], [2, 3, ['b', 'c', 'a'], 1, 3]);
  const nameOnly = groupPeople([meeting('a', 1, ['Zed', ''])], []).people[0];
  assert.deepEqual([nameOnly.key, nameOnly.email, nameOnly.domain], ['name:zed', null, null]);
});

test('a task marked done leaves the person on the next grouping', () => {
  const cache = new PeopleCache();
  const meetings = [meeting('a', 1, ['Ana', 'ana@globex.com'])];
  const open = cache.get(meetings, [item('t', 'a', 'Ana')], NO_IDENTITY);
  assert.equal(open.people[0].openActionItems.length, 1);
  assert.equal(cache.get(meetings, [item('t', 'a', 'Ana')], NO_IDENTITY), open, 'same inputs keep the grouping');
  assert.deepEqual(cache.get(meetings, [item('t', 'a', 'Ana', 'done')], NO_IDENTITY).people[0].openActionItems, []);
  // A new attendee on a known meeting shows too, and so does a speaker named later.
  const more = [meeting('a', 1, ['Ana', 'ana@globex.com'], ['Bo', 'bo@globex.com'])];
  assert.equal(cache.get(more, [], NO_IDENTITY).people.length, 2);
  assert.equal(cache.get([{ ...more[0], speakers: ['Cy'] }], [], NO_IDENTITY).people.length, 3);
});

test('free-mail lists and personal addresses', () => {
  assert.deepEqual([FREE_MAIL_DOMAINS.length, FREE_MAIL_LABELS.length, FREE_MAIL_PROVIDERS.length], [12, 21, 15]);
  for (const d of ['gmail.com', 'outlook.com', 'yahoo.com']) assert.ok(FREE_MAIL_DOMAINS.includes(d), d);
  for (const l of ['gmail', 'outlook', 'yahoo']) assert.ok(FREE_MAIL_LABELS.includes(l) && FREE_MAIL_PROVIDERS.includes(l), l);
  const cases: [string | null, boolean][] = [
    [null, true], ['nobody', true], ['a@GMAIL.com', true], ['a@hotmail.fr', true], ['a@gmx.de', true], ['a@acme.com', false], ['a@mailchimp.com', false],
  ];
  for (const [email, want] of cases) assert.equal(isPersonal(email), want, String(email));
  assert.equal(companyLabel('big_co-op.example.com'), 'Big Co Op');
});
