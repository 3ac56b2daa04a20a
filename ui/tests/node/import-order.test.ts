// The pages' import order: host ← bridge ← components ← services ← shell ←
// features ← pages. Every file is in a layer, and a layer imports only the
// layers left of it and itself; a feature reaches another feature only
// through that feature's index.ts, and its views.ts is for the pages; no two
// files import each other round a loop, nor two features, counting types; a
// feature's DOM-free modules stay DOM-free, and so does all they load; every
// import names its file plainly; only the wiring modules install seams.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  type SourceFile, domFreeFaults, featureCycles, findCycles, importsOf, layerFaults, parseImports, resolveImport,
  seamFaults, seamsOf, unreadableImports,
} from './import-order.ts';
import { readTree } from './source-tree.ts';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '../../src');

const exists = (rel: string) => existsSync(join(SRC, rel)) && statSync(join(SRC, rel)).isFile();

test('the rules catch what they are for, on a small tree', () => {
  const tree: SourceFile[] = [
    { path: 'host/index.ts', text: "import { x } from '../bridge/events';\nconst desktop = typeof window !== 'undefined';" },
    { path: 'bridge/events.ts', text: "export const x = 1;" },
    { path: 'bridge/hook.ts', text: "import { useRef } from 'react';" },
    { path: 'stray.ts', text: "export const lost = 1;" },
    { path: 'components/Menu.tsx', text: "import { y } from '../shell/nav';\nimport { z } from '../features/chat/index';" },
    { path: 'shell/nav.ts', text: "export const y = 1; import type { T } from '../features/chat/ask';" },
    { path: 'features/chat/index.ts', text: "export { ask } from './ask';\nexport * from './store';" },
    { path: 'features/chat/views.ts', text: "export { Chat } from './Chat';" },
    { path: 'features/chat/Chat.tsx', text: "import { useState } from 'react';" },
    { path: 'features/chat/ask.ts', text: "import { useState } from 'react';\nexport const ask = () => window.alert('hi');" },
    { path: 'features/chat/store.ts', text: "import { h } from '../../bridge/hook';\nimport { t } from '../../host';\nexport const s = (globalThis as unknown as { localStorage: Storage }).localStorage;" },
    { path: 'features/chat/use-ask.ts', text: "import { useState } from 'react';" },
    { path: 'features/chat/seam.ts', text: "import type { ComponentType } from 'react';\nconst o = { window: 'all' };\nimport type { A } from './wired';\nimport type { Item } from '../tasks';" },
    { path: 'features/chat/wired.ts', text: "import { o } from './seam';\nwindow.addEventListener('focus', () => {});\nglobalThis['document'].title = '';" },
    { path: 'features/chat/quiet.ts', text: "// globalThis['localStorage'] was the old home\nconst where = \"globalThis.sessionStorage\";" },
    { path: 'features/tasks/index.ts', text: "export type { Item } from './a';" },
    { path: 'features/tasks/Board.tsx', text: "import { ask } from '../chat/ask';\nimport { a } from '../chat';\nimport { b } from './a';\nimport { Chat } from '../chat/views';" },
    { path: 'features/tasks/a.ts', text: "import { c } from './b';\n// window.open stays a comment" },
    { path: 'features/tasks/b.ts', text: "import { d } from './a';\nimport { V } from './Board';\nconst s = 'document.title';" },
    { path: 'pages/main.tsx', text: "import { ask } from '../features/chat';\nimport { Chat } from '../features/chat/views';\nconst late = await import(`../features/${name}`);" },
  ];
  const has = (rel: string) => tree.some((f) => f.path === rel);
  assert.deepEqual(layerFaults(tree, has), [
    'stray.ts is in no layer',
    'host/index.ts imports bridge/events.ts against the order',
    'components/Menu.tsx imports shell/nav.ts against the order',
    'components/Menu.tsx imports features/chat/index.ts against the order',
    'shell/nav.ts imports features/chat/ask.ts against the order',
    'features/tasks/Board.tsx reaches into features/chat/ask.ts (only its index.ts)',
    'features/tasks/Board.tsx imports features/chat/views.ts (views are for the pages)',
  ]);
  assert.deepEqual(findCycles(tree, has), [['features/tasks/Board.tsx', 'features/tasks/a.ts', 'features/tasks/b.ts']]);
  // chat → tasks is a type import only, and still closes the loop.
  assert.deepEqual(featureCycles(tree, has), [['chat', 'tasks']]);
  assert.deepEqual(unreadableImports(tree), ['pages/main.tsx:3 imports a name the rules cannot read']);
  assert.deepEqual(domFreeFaults(tree, has), [
    // Through its re-exports; the walk stops at the first module at fault.
    'features/chat/index.ts reaches features/chat/ask.ts, which uses react, uses window',
    'features/chat/index.ts reaches features/chat/store.ts, which uses localStorage',
    'features/chat/ask.ts uses react',
    'features/chat/ask.ts uses window',
    'features/chat/store.ts uses localStorage',
    // Below the features a guarded page global is fine (host/index.ts), react is not.
    'features/chat/store.ts reaches bridge/hook.ts, which uses react',
    'features/chat/wired.ts uses document',
    'features/chat/wired.ts uses window',
    'features/tasks/a.ts reaches features/tasks/b.ts, which uses a view (./Board)',
    'features/tasks/b.ts uses a view (./Board)',
  ]);
  assert.deepEqual(domFreeFaults(tree, has, new Set(['features/chat/wired.ts'])).filter((f) => f.includes('wired')),
    ['features/chat/wired.ts uses document']);
});

test('seams: a set* that replaces a module-level implementation, called only by the wiring modules', () => {
  const tree: SourceFile[] = [
    { path: 'services/track.ts', text: [
      'let sink = (name: string) => {};',
      'export function setTrackSink(s: typeof sink | null): void { sink = s ?? (() => {}); }',
      // Writes a setting, replaces nothing: no seam.
      "export function setConsent(v: string): void { store.setItem('consent', v); }",
      'export const setLimit = (n: number) => { limit = n; };',
      'let limit = 0;',
    ].join('\n') },
    { path: 'pages/main-window-wiring.ts', text: "import { setTrackSink } from '../services/track';\nsetTrackSink(null);" },
    { path: 'features/chat/wiring.ts', text: "import { setLimit } from '../../services/track';\nsetLimit(3);" },
    { path: 'features/chat/Chat.tsx', text: "import { setConsent, setTrackSink } from '../../services/track';\nsetConsent('granted'); setTrackSink(null);" },
    { path: 'features/chat/ask.ts', text: "import { setLimit as limitTo } from '../../services/track';\nconst [x, setLimit] = useState(0); setLimit(1); limitTo(2);" },
  ];
  assert.deepEqual(seamsOf(tree[0]), ['setTrackSink', 'setLimit']);
  // A local setter of the same name is no call of the seam; a renamed import is.
  assert.deepEqual(seamFaults(tree), [
    'features/chat/Chat.tsx installs setTrackSink (only a wiring module does)',
    'features/chat/ask.ts installs setLimit (only a wiring module does)',
  ]);
});

test('import forms: static, re-export, type-only, side effect and dynamic', () => {
  const text = [
    "import a from './a';",
    "import { b,\n  c } from '../b.ts';",
    "import type { T } from './t';",
    "export { d } from './d';",
    "export * from './e';",
    "import './styles.css';",
    "const m = await import('./lazy');",
    "// import { no } from './comment';",
    "const s = \"import x from './string'\";",
    "import { useState } from 'react';",
  ].join('\n');
  assert.deepEqual(parseImports(text), ['./a', '../b.ts', './t', './d', './e', './styles.css', './lazy', 'react']);
  const files = new Set(['x/a.ts', 'b.tsx', 'x/d/index.ts']);
  const has = (rel: string) => files.has(rel);
  const cases: [string, string | null][] = [
    ['./a', 'x/a.ts'], ['../b', 'b.tsx'], ['./d', 'x/d/index.ts'], ['./gone', null], ['react', null], ['./s.css', null],
  ];
  for (const [spec, want] of cases) assert.equal(resolveImport('x/f.ts', spec, has), want, spec);
});

// These install their feature into the page: they listen on the window for
// focus and the page's own events.
const PAGE_WIRING = new Set([
  'features/analytics/wiring.ts', 'features/automations/wiring.ts', 'features/briefings/wiring.ts',
  'features/calendar/wiring.ts', 'features/sync/wiring.ts',
]);

test('every import under ui/src follows the order, through index.ts, without a loop', () => {
  const tree = readTree(SRC);
  assert.ok(tree.length > 100, 'the source tree was read');
  assert.deepEqual(layerFaults(tree, exists), []);
  assert.deepEqual(findCycles(tree, exists).map((c) => c.join(' → ')), []);
  assert.deepEqual(featureCycles(tree, exists).map((c) => c.join(' → ')), []);
  assert.deepEqual(unreadableImports(tree), []);
  assert.ok(tree.flatMap(seamsOf).length > 15, 'the seams were found');
  assert.deepEqual(seamFaults(tree), []);
});

test('the DOM-free modules of a feature import no view, react, document, window or localStorage', () => {
  assert.deepEqual(domFreeFaults(readTree(SRC), exists, PAGE_WIRING), []);
});

test('each feature has its index.ts, and the folders are the layers and features', () => {
  const features = readdirSync(join(SRC, 'features')).sort();
  assert.deepEqual(features, [
    'account', 'analytics', 'automations', 'autosort', 'briefings', 'calendar', 'chat', 'copilot', 'dictation', 'import',
    'library', 'meeting', 'onboarding', 'people', 'recording', 'reports', 'settings', 'sharing', 'sync', 'tasks', 'wiki',
    'workflows',
  ]);
  for (const f of features) assert.ok(exists(`features/${f}/index.ts`), `features/${f}/index.ts`);
  const top = readdirSync(SRC).filter((n) => statSync(join(SRC, n)).isDirectory()).sort();
  assert.deepEqual(top, ['bridge', 'components', 'features', 'host', 'pages', 'services', 'shell']);
  // Beside the layers only the build's type declarations: any other file there is in no layer.
  assert.deepEqual(readdirSync(SRC).filter((n) => !statSync(join(SRC, n)).isDirectory()), ['env.d.ts']);
  // Every import that names a file resolves to one: a moved file leaves no stale path.
  for (const f of readTree(SRC)) {
    for (const spec of importsOf(f)) {
      if (!spec.startsWith('.') || /\.(css|svg|png)$/.test(spec)) continue;
      assert.ok(resolveImport(f.path, spec, exists), `${f.path}: ${spec} (${normalize(join(dirname(f.path), spec))})`);
    }
  }
});
