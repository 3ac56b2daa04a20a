import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { HOST_OPS, urlMayBeOpened } from '../../src/host/contract.ts';

test('the pages and the C++ capability list the same host operations', () => {
  const cpp = readFileSync(new URL('../../../app/config/src/app_config.cpp', import.meta.url), 'utf8');
  const allowed = [...cpp.matchAll(/"(host:[a-z_]+)"/g)].map((m) => m[1]).sort();
  assert.deepEqual(allowed, [...HOST_OPS].sort());
});

test('URLs a page may open', () => {
  for (const [url, ok] of [
    ['x-apple.systempreferences:com.apple.preference.sound', true], ['https://a.example', true], ['mailto:x@y.z', true],
    ['tel:123', true], ['ms-settings:sound', true], ['ftp://a.example/f', false], ['file:///etc/passwd', false], ['javascript:1', false],
  ] as const) {
    assert.equal(urlMayBeOpened(url), ok, url);
  }
});
