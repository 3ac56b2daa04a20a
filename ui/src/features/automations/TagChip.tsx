// A tag's name on its colour, as automations and their runs show it.
import type { Tag } from '../../bridge/records';
import { safeTagColor } from './tags';

export function TagChip({ tag, id }: { tag: Tag | undefined; id: string }) {
  const c = safeTagColor(tag?.color);
  return (
    <span className="inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium" style={{ color: c, background: `${c}22` }}>
      {tag?.name ?? id}
    </span>
  );
}
