// The pages' import order: host ← bridge ← components ← shell ← features ←
// pages. A layer imports only the layers left of it and itself; a feature
// reaches another feature only through that feature's index.ts; no two files
// import each other round a loop; a feature's DOM-free modules stay DOM-free.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  type SourceFile, domFreeFaults, findCycles, importsOf, layerFaults, parseImports, resolveImport,
} from './import-order.ts';
import { readTree } from './source-tree.ts';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '../../src');

const exists = (rel: string) => existsSync(join(SRC, rel)) && statSync(join(SRC, rel)).isFile();

test('the rules catch what they are for, on a small tree', () => {
  const tree: SourceFile[] = [
    { path: 'host/index.ts', text: "import { x } from '../bridge/events';" },
    { path: 'bridge/events.ts', text: "export const x = 1;" },
    { path: 'components/Menu.tsx', text: "import { y } from '../shell/nav';\nimport { z } from '../features/chat/index';" },
    { path: 'shell/nav.ts', text: "export const y = 1; import type { T } from '../features/chat/ask';" },
    { path: 'features/chat/index.ts', text: "export { ask } from './ask';" },
    { path: 'features/chat/ask.ts', text: "import { useState } from 'react';\nexport const ask = () => window.alert('hi');" },
    { path: 'features/chat/use-ask.ts', text: "import { useState } from 'react';" },
    { path: 'features/chat/seam.ts', text: "import type { ComponentType } from 'react';\nconst o = { window: 'all' };\nimport type { A } from './wired';" },
    { path: 'features/chat/wired.ts', text: "import { o } from './seam';\nwindow.addEventListener('focus', () => {});" },
    { path: 'features/tasks/Board.tsx', text: "import { ask } from '../chat/ask';\nimport { a } from '../chat';\nimport { b } from './a';" },
    { path: 'features/tasks/a.ts', text: "import { c } from './b';\n// window.open stays a comment" },
    { path: 'features/tasks/b.ts', text: "import { d } from './a';\nimport { V } from './Board';\nconst s = 'document.title';" },
    { path: 'pages/main.tsx', text: "import { ask } from '../features/chat';" },
  ];
  const has = (rel: string) => tree.some((f) => f.path === rel);
  assert.deepEqual(layerFaults(tree, has), [
    'host/index.ts imports bridge/events.ts against the order',
    'components/Menu.tsx imports shell/nav.ts against the order',
    'components/Menu.tsx imports features/chat/index.ts against the order',
    'shell/nav.ts imports features/chat/ask.ts against the order',
    'features/tasks/Board.tsx reaches into features/chat/ask.ts (only its index.ts)',
  ]);
  assert.deepEqual(findCycles(tree, has), [['features/tasks/Board.tsx', 'features/tasks/a.ts', 'features/tasks/b.ts']]);
  assert.deepEqual(domFreeFaults(tree, has), [
    'features/chat/ask.ts uses react',
    'features/chat/ask.ts uses window',
    'features/chat/wired.ts uses window',
    'features/tasks/b.ts uses a view (./Board)',
  ]);
  assert.deepEqual(domFreeFaults(tree, has, new Set(['features/chat/wired.ts'])).filter((f) => f.includes('wired')), []);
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
  // Every import that names a file resolves to one: a moved file leaves no stale path.
  for (const f of readTree(SRC)) {
    for (const spec of importsOf(f)) {
      if (!spec.startsWith('.') || /\.(css|svg|png)$/.test(spec)) continue;
      assert.ok(resolveImport(f.path, spec, exists), `${f.path}: ${spec} (${normalize(join(dirname(f.path), spec))})`);
    }
  }
});
