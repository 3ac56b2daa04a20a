// Markdown as the views show it: no raw HTML, live links only for http, https
// and mailto (opened outside the page), transcript times as seek buttons.
import type { MouseEvent, ReactNode } from 'react';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { host } from '../host';
import { type MdNode, TIME_LINK_PREFIX, linkTimes, muteTimed } from './time-links';

export function safeUrl(url: string): string | null {
  const u = url.trim();
  if (/^#t-\d+$/.test(u)) return u;
  if (/^(https?:|mailto:)/i.test(u)) return u;
  return null;
}

const timeLinks = () => (tree: MdNode) => linkTimes(tree);
const mutedTimes = () => (tree: MdNode) => muteTimed(tree);

export function Markdown({ text, onSeek, muted = false, className = 'md' }: {
  text: string; onSeek?: (ms: number) => void; muted?: boolean; className?: string;
}) {
  const link = ({ href, children }: { href?: string; children?: ReactNode }) => {
    const url = href ? safeUrl(href) : null;
    if (!url) return <span>{children}</span>;
    if (url.startsWith(TIME_LINK_PREFIX)) {
      if (!onSeek) return <span>{children}</span>;
      return (
        <button type="button" className="md-time" title="Jump to this moment in the transcript" data-href={url}
          onClick={() => onSeek(Number(url.slice(TIME_LINK_PREFIX.length)))}>
          {children}
        </button>
      );
    }
    const click = (e: MouseEvent) => {
      e.preventDefault();
      void host().openUrl(url).catch(() => {});
    };
    return <a href={url} onClick={click}>{children}</a>;
  };
  const plugins = [remarkGfm, ...(onSeek ? [timeLinks] : []), ...(muted ? [mutedTimes] : [])];
  return (
    <div className={className}>
      <ReactMarkdown
        remarkPlugins={plugins}
        skipHtml
        urlTransform={(url) => safeUrl(url) ?? ''}
        components={{ a: link, img: () => null }}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}
