// The import-order rules over a list of source files (paths relative to
// ui/src), kept apart from the file system so a small tree can show each rule.
import { posix } from 'node:path';

export interface SourceFile { path: string; text: string }
type Has = (rel: string) => boolean;

const LAYERS = ['host', 'bridge', 'components', 'services', 'shell', 'features', 'pages'];

/** Blanks comments and the insides of plain strings, keeping line breaks, so code words are found only in code. */
export function codeOnly(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*|`(?:\\[\s\S]|[^`\\])*`|'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"/g,
    (m) => (m.startsWith('/') ? m.replace(/[^\n]/g, ' ') : m[0] + ' '.repeat(Math.max(0, m.length - 2)) + m[m.length - 1]));
}

const IMPORT = /(?:^|[\n;])\s*(?:import|export)\s+(?:type\s+)?(?:[\w*{}\s,$]+?\s+from\s+)?(['"])([^'"\n]+)\1|\bimport\(\s*(['"])([^'"\n]+)\3\s*\)/dg;

export interface Import { spec: string; typeOnly: boolean }

/** What a file imports or re-exports, in order (comments and strings skipped); `import type` is erased when built. */
export function parseImportKinds(text: string): Import[] {
  const code = codeOnly(text);
  const out: Import[] = [];
  for (const m of code.matchAll(IMPORT)) {
    // The name sits inside a blanked string: read it back from the original text at the same place.
    const [from, to] = m.indices![m[2] !== undefined ? 2 : 4]!;
    out.push({ spec: text.slice(from, to), typeOnly: /^[\s;]*(?:import|export)\s+type\s/.test(m[0]) });
  }
  return out;
}

export const parseImports = (text: string) => parseImportKinds(text).map((i) => i.spec);
export const importsOf = (f: SourceFile) => parseImports(f.text);

/** The file a relative import names, or null (a package, a stylesheet, or nothing there). */
export function resolveImport(from: string, spec: string, has: Has): string | null {
  if (!spec.startsWith('.')) return null;
  const base = posix.normalize(posix.join(posix.dirname(from), spec));
  for (const c of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (/\.tsx?$/.test(c) && has(c)) return c;
  }
  return null;
}

const layerOf = (path: string) => LAYERS.indexOf(path.split('/')[0]);
const featureOf = (path: string) => (path.startsWith('features/') ? path.split('/')[1] : null);

function edges(files: SourceFile[], has: Has, { runtimeOnly = false } = {}): [string, string][] {
  const out: [string, string][] = [];
  for (const f of files) {
    for (const { spec, typeOnly } of parseImportKinds(f.text)) {
      if (runtimeOnly && typeOnly) continue;
      const to = resolveImport(f.path, spec, has);
      if (to) out.push([f.path, to]);
    }
  }
  return out;
}

/** Imports against the layer order, and features reaching past another feature's index.ts. */
export function layerFaults(files: SourceFile[], has: Has): string[] {
  const faults: string[] = [];
  for (const [from, to] of edges(files, has)) {
    const a = layerOf(from);
    const b = layerOf(to);
    if (a < 0 || b < 0) continue;
    if (b > a) { faults.push(`${from} imports ${to} against the order`); continue; }
    const fa = featureOf(from);
    const fb = featureOf(to);
    if (fa && fb && fa !== fb && to !== `features/${fb}/index.ts`) faults.push(`${from} reaches into ${to} (only its index.ts)`);
  }
  return faults;
}

/**
 * Each loop of imports once, as its files from the smallest name on, in
 * import order. Type-only imports are left out: they are gone once built.
 */
export function findCycles(files: SourceFile[], has: Has): string[][] {
  const next = new Map<string, string[]>();
  for (const [from, to] of edges(files, has, { runtimeOnly: true })) next.set(from, [...(next.get(from) ?? []), to]);
  // Strongly connected parts (Tarjan); a part of two or more files is a loop.
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const parts: string[][] = [];
  const visit = (v: string) => {
    index.set(v, counter);
    low.set(v, counter++);
    stack.push(v);
    onStack.add(v);
    for (const w of next.get(v) ?? []) {
      if (!index.has(w)) { visit(w); low.set(v, Math.min(low.get(v)!, low.get(w)!)); }
      else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) === index.get(v)) {
      const part: string[] = [];
      let w: string;
      do { w = stack.pop()!; onStack.delete(w); part.push(w); } while (w !== v);
      if (part.length > 1 || (next.get(v) ?? []).includes(v)) parts.push(part);
    }
  };
  for (const f of [...files].sort((x, y) => x.path.localeCompare(y.path))) if (!index.has(f.path)) visit(f.path);
  // Report one loop per part: a shortest way from the part's first file back to itself.
  return parts.map((part) => {
    const inPart = new Set(part);
    const start = [...part].sort()[0];
    const from = new Map<string, string>();
    const queue = [start];
    let end: string | null = null;
    while (queue.length && end === null) {
      const v = queue.shift()!;
      for (const w of next.get(v) ?? []) {
        if (!inPart.has(w)) continue;
        if (w === start) { end = v; break; }
        if (!from.has(w)) { from.set(w, v); queue.push(w); }
      }
    }
    const loop = [end!];
    while (loop[0] !== start) loop.unshift(from.get(loop[0])!);
    return loop;
  }).sort((x, y) => x[0].localeCompare(y[0]));
}

/**
 * A feature's non-view modules (not .tsx, not a `use-*.ts` hook, not its
 * index.ts or views.ts) use no react, document, window or localStorage and import no
 * view. Types only (`import type`) are fine. `pageWiring` lists the modules
 * that install a feature into the page and so may listen on `window`.
 */
export function domFreeFaults(files: SourceFile[], has: Has, pageWiring: ReadonlySet<string> = new Set()): string[] {
  const faults: string[] = [];
  for (const f of files) {
    const name = posix.basename(f.path);
    if (!featureOf(f.path) || name.endsWith('.tsx') || name.startsWith('use-') || name === 'index.ts' || name === 'views.ts') continue;
    const imports = parseImportKinds(f.text).filter((i) => !i.typeOnly);
    if (imports.some(({ spec }) => /^react(?:-dom)?(?:\/|$)/.test(spec))) faults.push(`${f.path} uses react`);
    const code = codeOnly(f.text);
    for (const word of ['document', 'window', 'localStorage']) {
      if (word === 'window' && pageWiring.has(f.path)) continue;
      // A property named so (`window: 'all'`) is no use of the global.
      if (new RegExp(`(?<![\\w.$])${word}\\b(?!\\s*\\??:)`).test(code)) faults.push(`${f.path} uses ${word}`);
    }
    for (const { spec } of imports) {
      const to = resolveImport(f.path, spec, has);
      if (to?.endsWith('.tsx')) faults.push(`${f.path} uses a view (${spec})`);
    }
  }
  return faults;
}
