import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectPlatform, platformId } from '../../src/bridge/platform.ts';
import { gripSize } from '../../src/shell/grip.ts';
import { amplitude, sparkName } from '../../src/components/Spark.tsx';
import { contentSecurityPolicy } from '../../csp.ts';

test('platform detection from the user agent', () => {
  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15';
  assert.equal(detectPlatform(mac).mac, true);
  assert.equal(detectPlatform(mac, 5).tablet, true);
  assert.equal(detectPlatform(mac, 5).mac, false);
  assert.equal(detectPlatform('Mozilla/5.0 (Linux; Android 14)').mobile, true);
  assert.equal(detectPlatform('Mozilla/5.0 (Windows NT 10.0; Win64; x64)').windows, true);
  assert.equal(detectPlatform('Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)').mac, false);
});

test('platform id comes from build_target, "macos" when that fails', async () => {
  assert.equal(await platformId(async () => ['linux', 'x86_64']), 'linux');
  assert.equal(await platformId(async () => { throw 'no'; }), 'macos');
  assert.equal(await platformId(async () => 'odd'), 'macos');
});

test('grip sizes are clamped and rounded', () => {
  const min = { width: 340, height: 220 };
  assert.deepEqual(gripSize({ width: 400, height: 300 }, -500, -500, { min }), { width: 340, height: 220 });
  assert.deepEqual(gripSize({ width: 400, height: 300 }, 10.4, 20.6, { min }), { width: 410, height: 321 });
  assert.deepEqual(gripSize({ width: 400, height: 300 }, 900, 900, { min, max: { width: 800, height: 700 } }), { width: 800, height: 700 });
});

test('spark names and amplitudes', () => {
  assert.deepEqual([3, 2, 1, 0].map((d) => amplitude(d as 0 | 1 | 2 | 3)), [1, 0.6, 0.28, 0]);
  assert.equal(sparkName('dart'), 'Spark pointing you somewhere');
  assert.equal(sparkName('think'), 'Working');
  assert.equal(sparkName('shy'), 'Spark');
});

test('content-security policy: own origin, configured services over https or loopback only', () => {
  const base = {
    webAppUrl: '', hostedUrl: '', hostedKey: '', analyticsUrl: '', analyticsKey: '', videoUrl: '', privacyUrl: '', internalDomains: '', bundleId: 'x',
    msClientId: '', msAuthority: '', graphUrl: '', reportContact: '',
  };
  assert.match(contentSecurityPolicy(base), /connect-src 'self';/);
  const csp = contentSecurityPolicy({ ...base, webAppUrl: 'https://app.example/path', hostedUrl: 'http://evil.example', analyticsUrl: 'http://127.0.0.1:9/x' });
  assert.match(csp, /connect-src 'self' https:\/\/app\.example http:\/\/127\.0\.0\.1:9;/);
  assert.match(csp, /script-src 'self';/);
  assert.doesNotMatch(csp, /unsafe|evil/);
  // The work-account authority and calendar API join only when set, by origin.
  const ms = contentSecurityPolicy({ ...base, msClientId: 'id', msAuthority: 'https://login.example/organizations', graphUrl: 'http://127.0.0.1:7/v1.0' });
  assert.match(ms, /connect-src 'self' https:\/\/login\.example http:\/\/127\.0\.0\.1:7;/);
  assert.match(contentSecurityPolicy({ ...base, graphUrl: 'http://graph.example/v1.0' }), /connect-src 'self';/);
  // Videos may play from their configured origin only.
  assert.match(contentSecurityPolicy(base), /media-src 'self' blob:;/);
  assert.match(contentSecurityPolicy({ ...base, videoUrl: 'https://cdn.example/videos' }), /media-src 'self' blob: https:\/\/cdn\.example;/);
});
