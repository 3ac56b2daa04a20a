// Transcript times in Markdown: "[m:ss]" (1 to 3 digits of minutes) becomes a
// link to "#t-<ms>" unless "(" follows it directly; paragraphs and list items
// holding such times can be shown muted.

export const TIME_LINK_PREFIX = '#t-';
const TIME = /\[(\d{1,3}):([0-5]\d)\](?!\()/g;

export type TimePiece = { text: string } | { label: string; ms: number };

/** Splits text into plain runs and times, in order. */
export function splitTimes(value: string): TimePiece[] {
  const out: TimePiece[] = [];
  let last = 0;
  for (const m of value.matchAll(TIME)) {
    const at = m.index ?? 0;
    if (at > last) out.push({ text: value.slice(last, at) });
    out.push({ label: m[0], ms: (Number(m[1]) * 60 + Number(m[2])) * 1000 });
    last = at + m[0].length;
  }
  if (last < value.length) out.push({ text: value.slice(last) });
  return out;
}

export function hasTime(value: string): boolean {
  return splitTimes(value).some((p) => 'ms' in p);
}

export interface MdNode {
  type: string;
  value?: string;
  url?: string;
  children?: MdNode[];
  data?: { hProperties?: Record<string, unknown> };
}

const SKIP = new Set(['link', 'linkReference', 'code', 'inlineCode', 'definition']);

/** Turns times in text nodes into "#t-" links (not inside links or code). */
export function linkTimes(node: MdNode): void {
  if (!node.children || SKIP.has(node.type)) return;
  const out: MdNode[] = [];
  for (const child of node.children) {
    if (child.type !== 'text' || !child.value) {
      linkTimes(child);
      out.push(child);
      continue;
    }
    for (const p of splitTimes(child.value)) {
      out.push('ms' in p
        ? { type: 'link', url: `${TIME_LINK_PREFIX}${p.ms}`, children: [{ type: 'text', value: p.label }] }
        : { type: 'text', value: p.text });
    }
  }
  node.children = out;
}

/** Whether the node's content holds a time text or a "#t-" link, not looking into nested lists. */
export function holdsTime(node: MdNode): boolean {
  if (node.type === 'text') return hasTime(node.value ?? '');
  if (node.type === 'link' && (node.url ?? '').startsWith(TIME_LINK_PREFIX)) return true;
  return (node.children ?? []).some((c) => c.type !== 'list' && holdsTime(c));
}

/** Marks paragraphs and list items that hold a time with the "md-muted" class. */
export function muteTimed(node: MdNode): void {
  if ((node.type === 'paragraph' || node.type === 'listItem') && holdsTime(node)) {
    node.data = { ...node.data, hProperties: { ...node.data?.hProperties, className: 'md-muted' } };
  }
  for (const c of node.children ?? []) muteTimed(c);
}
