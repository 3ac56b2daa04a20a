// Files stay short enough to read and state stays split by concern: no file
// in ui/src over 400 lines, no hook or component with more than 8 useState.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { SourceFile } from './import-order.ts';
import { readTree } from './source-tree.ts';
import { sizeFaults } from './state-size.ts';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '../../src');

const states = (n: number, indent = '  ') => Array.from({ length: n }, (_, i) => `${indent}const [s${i}, set${i}] = useState(${i});`).join('\n');

test('the size rules catch what they are for, on a small tree', () => {
  const tree: SourceFile[] = [
    // Nine pieces of state in one component; its neighbour's eight are fine.
    { path: 'features/a/Big.tsx', text: `export function Big() {\n${states(9)}\n  return null;\n}\n\nfunction Small() {\n${states(8)}\n}\n` },
    // Eight in two hooks of one file: each is counted alone.
    { path: 'features/a/use-two.ts', text: `export function useOne() {\n${states(5)}\n}\nexport const useTwo = () => {\n${states(5)}\n};\n` },
    // Words in comments and strings are not state; a typed call is.
    { path: 'features/a/use-typed.ts', text: `export function useTyped() {\n${states(8)}\n  // useState(1) useState(2)\n  const t = 'useState(3)';\n  const [x] = useState<string>('');\n}\n` },
    // A nested component counts with the one it sits in.
    { path: 'shell/Outer.tsx', text: `export function Outer() {\n${states(5)}\n  function Inner() {\n${states(4, '    ')}\n  }\n}\n` },
    { path: 'bridge/long.ts', text: 'export const x = 1;\n'.repeat(401) },
    { path: 'bridge/just.ts', text: 'export const x = 1;\n'.repeat(400) },
  ];
  assert.deepEqual(sizeFaults(tree), [
    'features/a/Big.tsx: Big holds 9 useState (at most 8)',
    'features/a/use-typed.ts: useTyped holds 9 useState (at most 8)',
    'shell/Outer.tsx: Outer holds 9 useState (at most 8)',
    'bridge/long.ts has 401 lines (at most 400)',
  ]);
});

test('no file in ui/src is over 400 lines and no hook or component holds more than 8 useState', () => {
  assert.deepEqual(sizeFaults(readTree(SRC)), []);
});
