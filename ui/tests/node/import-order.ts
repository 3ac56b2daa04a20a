// The import-order rules over a list of source files (paths relative to
// ui/src), kept apart from the file system so a small tree can show each rule.
import { posix } from 'node:path';

export interface SourceFile { path: string; text: string }
type Has = (rel: string) => boolean;

const LAYERS = ['host', 'bridge', 'components', 'services', 'shell', 'features', 'pages'];

/**
 * Blanks comments and the insides of plain strings (or, with `keepStrings`,
 * comments only), keeping line breaks, so code words are found only in code.
 */
export function codeOnly(text: string, { keepStrings = false } = {}): string {
  return text.replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*|`(?:\\[\s\S]|[^`\\])*`|'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"/g,
    (m) => (m.startsWith('/') ? m.replace(/[^\n]/g, ' ')
      : keepStrings ? m : m[0] + ' '.repeat(Math.max(0, m.length - 2)) + m[m.length - 1]));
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

/** Dynamic imports whose name is not one plain string: the rules could not follow them. */
export function unreadableImports(files: SourceFile[]): string[] {
  const faults: string[] = [];
  for (const f of files) {
    const code = codeOnly(f.text);
    for (const m of code.matchAll(/\bimport\s*\(\s*(?!(['"])[^'"\n]*\1\s*\))/g)) {
      faults.push(`${f.path}:${code.slice(0, m.index).split('\n').length} imports a name the rules cannot read`);
    }
  }
  return faults;
}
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

/**
 * Files outside the layers, imports against the layer order, a feature's
 * views.ts imported by anything but a page, and features reaching past
 * another feature's index.ts.
 */
export function layerFaults(files: SourceFile[], has: Has): string[] {
  const faults = files.filter((f) => layerOf(f.path) < 0).map((f) => `${f.path} is in no layer`);
  for (const [from, to] of edges(files, has)) {
    const a = layerOf(from);
    const b = layerOf(to);
    if (a < 0 || b < 0) continue;
    if (b > a) { faults.push(`${from} imports ${to} against the order`); continue; }
    const fa = featureOf(from);
    const fb = featureOf(to);
    if (fb && posix.basename(to) === 'views.ts' && to === `features/${fb}/views.ts`) {
      if (!from.startsWith('pages/')) faults.push(`${from} imports ${to} (views are for the pages)`);
      continue;
    }
    if (fa && fb && fa !== fb && to !== `features/${fb}/index.ts`) faults.push(`${from} reaches into ${to} (only its index.ts)`);
  }
  return faults;
}

/**
 * Each loop of a graph once, as its nodes from the smallest name on, in
 * edge order: a shortest way round each strongly connected part (Tarjan).
 */
function loopsOf(nodes: string[], next: Map<string, string[]>): string[][] {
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
  for (const v of [...nodes].sort()) if (!index.has(v)) visit(v);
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

function graphOf(pairs: [string, string][]): Map<string, string[]> {
  const next = new Map<string, string[]>();
  for (const [from, to] of pairs) if (!(next.get(from) ?? []).includes(to)) next.set(from, [...(next.get(from) ?? []), to]);
  return next;
}

/**
 * Each loop of imports between files once. Type-only imports are left out:
 * they are gone once built.
 */
export function findCycles(files: SourceFile[], has: Has): string[][] {
  return loopsOf(files.map((f) => f.path), graphOf(edges(files, has, { runtimeOnly: true })));
}

/**
 * Each loop between features once, type imports included: two features that
 * need each other's shapes share a lower home, and one that calls back gets a
 * callback.
 */
export function featureCycles(files: SourceFile[], has: Has): string[][] {
  const pairs = edges(files, has)
    .map(([from, to]) => [featureOf(from), featureOf(to)])
    .filter((p): p is [string, string] => p[0] !== null && p[1] !== null && p[0] !== p[1]);
  return loopsOf([...new Set(pairs.flat())], graphOf(pairs));
}

const PAGE_WORDS = ['document', 'window', 'localStorage', 'sessionStorage'];

/** What a module itself does that needs a page: react, a page global, a view or a style sheet. */
function pageUses(f: SourceFile, has: Has, windowAllowed: boolean): string[] {
  const out: string[] = [];
  const imports = parseImportKinds(f.text).filter((i) => !i.typeOnly);
  if (imports.some(({ spec }) => /^react(?:-dom)?(?:\/|$)/.test(spec))) out.push('uses react');
  const code = codeOnly(f.text);
  for (const word of PAGE_WORDS) {
    if (word === 'window' && windowAllowed) continue;
    // A property named so (`window: 'all'`) is no use of the global; one read off the global object is.
    if (new RegExp(`(?<![\\w.$])${word}\\b(?!\\s*\\??:)`).test(code)
      || code.split('\n').some((line) => /\b(?:globalThis|self)\b/.test(line) && new RegExp(`(?:\\?\\.|\\.)\\s*${word}\\b`).test(line))
      || new RegExp(`\\b(?:globalThis|self)\\s*\\[\\s*(['"\`])${word}\\1`).test(codeOnly(f.text, { keepStrings: true }))) out.push(`uses ${word}`);
  }
  for (const { spec } of imports) {
    if (/\.css$/.test(spec)) { out.push(`uses a style sheet (${spec})`); continue; }
    const to = resolveImport(f.path, spec, has);
    if (to && isView(to)) out.push(`uses a view (${spec})`);
  }
  return out;
}

/** A view: a .tsx module, a hook (`use-*.ts`) or a feature's views.ts. */
function isView(path: string): boolean {
  const name = posix.basename(path);
  return name.endsWith('.tsx') || name.startsWith('use-') || (featureOf(path) !== null && name === 'views.ts');
}

/**
 * A feature's non-view modules (not a view, see isView; its index.ts
 * included) use no react, document, window, localStorage or sessionStorage,
 * and import no view or style sheet; nor does anything they reach at run
 * time, through re-exports too (below the features, where the host and
 * storage seams may name a page global behind a guard, no react, view or
 * style sheet). Types only (`import type`) are fine. `pageWiring` lists the
 * modules that install a feature into the page and so may listen on `window`.
 */
export function domFreeFaults(files: SourceFile[], has: Has, pageWiring: ReadonlySet<string> = new Set()): string[] {
  const byPath = new Map(files.map((f) => [f.path, f]));
  const next = graphOf(edges(files, has, { runtimeOnly: true }));
  const own = new Map<string, string[]>();
  const usesOf = (path: string) => {
    if (!own.has(path)) {
      const f = byPath.get(path);
      own.set(path, f ? pageUses(f, has, pageWiring.has(path)) : []);
    }
    return own.get(path)!;
  };
  const faults: string[] = [];
  for (const f of files) {
    if (!featureOf(f.path) || isView(f.path)) continue;
    for (const use of usesOf(f.path)) faults.push(`${f.path} ${use}`);
    // Everything it loads, breadth first; a view is reported, not followed.
    const seen = new Set([f.path]);
    const queue = [...(next.get(f.path) ?? [])];
    while (queue.length) {
      const v = queue.shift()!;
      if (seen.has(v)) continue;
      seen.add(v);
      if (isView(v)) {
        if (!(next.get(f.path) ?? []).includes(v)) faults.push(`${f.path} reaches ${v}, a view`);
        continue;
      }
      // Below the features, the page's own seams (host, storage) may name page globals behind a guard.
      const uses = featureOf(v) ? usesOf(v) : usesOf(v).filter((u) => !u.startsWith('uses ') || u === 'uses react' || u.startsWith('uses a '));
      if (uses.length) { faults.push(`${f.path} reaches ${v}, which ${uses.join(', ')}`); continue; }
      queue.push(...(next.get(v) ?? []));
    }
  }
  return faults;
}

/** The `set*` functions that replace a module's implementation: their body assigns a module-level `let`. */
export function seamsOf(f: SourceFile): string[] {
  const code = codeOnly(f.text);
  const held = [...code.matchAll(/^let\s+([\w$]+)/gm)].map((m) => m[1]);
  const out: string[] = [];
  for (const m of code.matchAll(/^export\s+(?:function\s+(set[A-Z][\w$]*)\s*\(|const\s+(set[A-Z][\w$]*)\s*=)/gm)) {
    // The body: from the first brace (or arrow) after the name to its match.
    let i = code.indexOf('{', code.indexOf(')', m.index!));
    let depth = 0;
    const from = i;
    for (; i < code.length; i++) {
      if (code[i] === '{') depth++;
      else if (code[i] === '}' && --depth === 0) break;
    }
    const body = code.slice(from, i + 1);
    if (held.some((name) => new RegExp(`(?<![\\w$.])${name.replace('$', '\\$')}\\s*=(?!=)`).test(body))) out.push(m[1] ?? m[2]);
  }
  return out;
}

const WIRING = /^(?:pages\/[\w-]+-wiring\.ts|features\/[\w-]+\/wiring\.ts)$/;

/** Seams are installed in one place per window: only the wiring modules call them. */
export function seamFaults(files: SourceFile[]): string[] {
  const seams = new Set(files.flatMap(seamsOf));
  const faults: string[] = [];
  for (const f of files) {
    if (WIRING.test(f.path)) continue;
    const code = codeOnly(f.text);
    // Imported names, each as [its name in the module, the name here].
    const imported = [...code.matchAll(/(?:^|[\n;])\s*import\s+\{([^}]*)\}/g)]
      .flatMap((m) => m[1].split(',').map((n) => n.trim().split(/\s+as\s+/)).filter((n) => n[0]));
    for (const [name, local = name] of imported) {
      if (seams.has(name) && new RegExp(`(?<![\\w$.])${local}\\s*\\(`).test(code)) faults.push(`${f.path} installs ${name} (only a wiring module does)`);
    }
  }
  return faults.sort();
}
