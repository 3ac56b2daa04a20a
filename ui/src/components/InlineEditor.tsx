// Text that turns into a one-line editor on click: Enter or leaving saves a
// changed, non-blank text; Escape puts the value back.
import { useEffect, useRef, useState } from 'react';

export function InlineEditor({ value, onSave, disabled = false, title, onEditingChange, className = '' }: {
  value: string; onSave: (text: string) => void; disabled?: boolean; title?: string;
  onEditingChange?: (editing: boolean) => void; className?: string;
}) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(value);
  const area = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);

  const setMode = (on: boolean) => { setEditing(on); onEditingChange?.(on); };
  useEffect(() => {
    if (!editing || !area.current) return;
    const el = area.current;
    el.focus();
    el.select();
  }, [editing]);
  useEffect(() => {
    const el = area.current;
    if (el) { el.style.height = 'auto'; el.style.height = `${el.scrollHeight}px`; }
  }, [text, editing]);

  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    const t = text.trim();
    if (save && t && t !== value) onSave(t);
    setMode(false);
  };

  if (!editing) {
    return (
      <button type="button" className={`min-w-0 rounded text-left focus-visible:outline-2 focus-visible:outline-ring disabled:cursor-default ${className}`}
        title={disabled ? undefined : title ?? 'Click to edit'} disabled={disabled}
        onClick={() => { done.current = false; setText(value); setMode(true); }}>
        {value}
      </button>
    );
  }
  return (
    <textarea ref={area} rows={1} className="field min-w-0 resize-none overflow-hidden" aria-label="Edit text" value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); finish(true); }
        if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false); }
      }} />
  );
}
