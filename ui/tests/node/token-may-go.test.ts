import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { tokenMayGo } from '../../src/bridge/token-may-go.ts';
import { tokenSafeBase } from '../../src/bridge/config.ts';
import { contentSecurityPolicy } from '../../csp.ts';

const table: { cases: { url: string; mayGo: boolean }[] } = JSON.parse(
  readFileSync(new URL('../../../app/core/tests/token_may_go_cases.json', import.meta.url), 'utf8'),
);

test('tokenMayGo answers the table of cases the backend answers', () => {
  assert.ok(table.cases.length > 20);
  for (const { url, mayGo } of table.cases) assert.equal(tokenMayGo(url), mayGo, url);
});

test('the service base and the page policy follow the same rule', () => {
  const blank = {
    webAppUrl: '', hostedUrl: '', hostedKey: '', analyticsUrl: '', analyticsKey: '', videoUrl: '', privacyUrl: '',
    internalDomains: '', bundleId: 'x', reportContact: '', msClientId: '', msAuthority: '', graphUrl: '',
  };
  for (const { url, mayGo } of table.cases) {
    assert.equal(tokenSafeBase(url) !== null, mayGo, url);
    const connect = /connect-src ([^;]*);/.exec(contentSecurityPolicy({ ...blank, hostedUrl: url }))?.[1] ?? '';
    assert.equal(connect !== "'self'", mayGo, url);
  }
});
