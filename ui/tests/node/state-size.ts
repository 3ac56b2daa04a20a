// Size rules over the page sources (paths relative to ui/src): no file over
// 400 lines, and no top-level hook or component holding more than 8 pieces of
// `useState`. Kept apart from the file system so a small tree shows each rule.
import { codeOnly, type SourceFile } from './import-order.ts';

export const MAX_LINES = 400;
export const MAX_STATES = 8;

/** Each top-level declaration that starts at column 0, with the code lines up to the next one. */
function topLevel(text: string): { name: string; code: string }[] {
  const out: { name: string; code: string }[] = [];
  const head = /^(?:export\s+)?(?:default\s+)?(?:async\s+)?(?:function\*?\s+|const\s+|let\s+|class\s+)([A-Za-z_$][\w$]*)/;
  for (const line of codeOnly(text).split('\n')) {
    const m = head.exec(line);
    if (m) out.push({ name: m[1], code: line });
    else if (out.length > 0) out[out.length - 1].code += `\n${line}`;
  }
  return out;
}

export const stateCount = (code: string) => (code.match(/\buseState\s*[<(]/g) ?? []).length;

export function sizeFaults(files: SourceFile[]): string[] {
  const faults: string[] = [];
  for (const f of files) {
    const lines = f.text.split('\n').length - (f.text.endsWith('\n') ? 1 : 0);
    if (lines > MAX_LINES) faults.push(`${f.path} has ${lines} lines (at most ${MAX_LINES})`);
    for (const { name, code } of topLevel(f.text)) {
      const n = stateCount(code);
      if (n > MAX_STATES) faults.push(`${f.path}: ${name} holds ${n} useState (at most ${MAX_STATES})`);
    }
  }
  return faults;
}
