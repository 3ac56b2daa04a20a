// Markdown as the views show it: no raw HTML, live links only for http, https
// and mailto (opened outside the page) and "[m:ss]" time anchors (seek).
import type { MouseEvent, ReactNode } from 'react';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { host } from '../host';

const TIME = /\[(\d+):([0-5]\d)\]/g;
const TIME_PREFIX = '#t=';

type MdNode = { type: string; value?: string; url?: string; children?: MdNode[] };

/** Turns "[m:ss]" in text into links to "#t=<ms>". */
function remarkTimeAnchors() {
  const walk = (node: MdNode) => {
    if (!node.children || node.type === 'link' || node.type === 'code' || node.type === 'inlineCode') return;
    const out: MdNode[] = [];
    for (const child of node.children) {
      if (child.type !== 'text' || !child.value) {
        walk(child);
        out.push(child);
        continue;
      }
      let last = 0;
      for (const m of child.value.matchAll(TIME)) {
        const at = m.index ?? 0;
        if (at > last) out.push({ type: 'text', value: child.value.slice(last, at) });
        const ms = (Number(m[1]) * 60 + Number(m[2])) * 1000;
        out.push({ type: 'link', url: `${TIME_PREFIX}${ms}`, children: [{ type: 'text', value: m[0] }] });
        last = at + m[0].length;
      }
      if (last < child.value.length) out.push({ type: 'text', value: child.value.slice(last) });
    }
    node.children = out;
  };
  return (tree: MdNode) => walk(tree);
}

export function safeUrl(url: string): string | null {
  const u = url.trim();
  if (/^#t=\d+$/.test(u)) return u;
  if (/^(https?:|mailto:)/i.test(u)) return u;
  return null;
}

export function Markdown({ text, onSeek, className = 'md' }: { text: string; onSeek?: (ms: number) => void; className?: string }) {
  const link = ({ href, children }: { href?: string; children?: ReactNode }) => {
    const url = href ? safeUrl(href) : null;
    if (!url) return <span>{children}</span>;
    const click = (e: MouseEvent) => {
      e.preventDefault();
      if (url.startsWith(TIME_PREFIX)) onSeek?.(Number(url.slice(TIME_PREFIX.length)));
      else void host().openUrl(url).catch(() => {});
    };
    return <a href={url} onClick={click} data-time={url.startsWith(TIME_PREFIX) ? '' : undefined}>{children}</a>;
  };
  return (
    <div className={className}>
      <ReactMarkdown
        remarkPlugins={[remarkGfm, remarkTimeAnchors]}
        skipHtml
        urlTransform={(url) => safeUrl(url) ?? ''}
        components={{ a: link, img: () => null }}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}
