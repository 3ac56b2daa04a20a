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

test('local file URLs: absolute path under /__file, encoded per segment', async () => {
  const { setHost } = await import('../../src/host/index.ts');
  const { MockHost } = await import('../../src/host/mock.ts');
  const { meetingImageUrl, fileUrl } = await import('../../src/bridge/files.ts');
  setHost(new MockHost());
  assert.equal(meetingImageUrl('/home/u/Sonvel/Weekly sync', 'images/shot #1.png'), '/__file/home/u/Sonvel/Weekly%20sync/images/shot%20%231.png');
  assert.equal(meetingImageUrl('/home/u/m/', 'a.png'), '/__file/home/u/m/a.png');
  assert.equal(fileUrl('/tmp/é?.png'), '/__file/tmp/%C3%A9%3F.png');
});
