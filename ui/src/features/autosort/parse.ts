// Reading the filing model's reply: the first JSON object (fenced or not),
// checked field by field, its folder answer resolved against the approved
// folders by id, by path, or by a unique last path segment.

export interface SortFolder { id: string; path: string }

export interface SortReply {
  folderId: string | null;
  confidence: number;
  titleMismatch: boolean;
  reason: string;
  suggestedNewFolder: string | null;
}

export function normalizeFolderName(s: string): string {
  return s.toLowerCase()
    .replace(/[-–—/|:·]/g, ' ')
    .replace(/[^\p{L}\p{N}\s]/gu, '')
    .replace(/\s+/g, ' ')
    .trim();
}

/** The first balanced JSON object's text, skipping braces inside string literals. */
export function firstJsonObject(reply: string): string {
  const fence = /```(?:json)?\s*([\s\S]*?)```/i.exec(reply);
  const text = fence ? fence[1] : reply;
  const start = text.indexOf('{');
  if (start < 0) throw new Error('no JSON object in reply');
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const ch = text[i];
    if (inString) {
      if (ch === '\\') i++;
      else if (ch === '"') inString = false;
      continue;
    }
    if (ch === '"') inString = true;
    else if (ch === '{') depth++;
    else if (ch === '}' && --depth === 0) return text.slice(start, i + 1);
  }
  throw new Error('unterminated JSON object in reply');
}

function resolveFolder(text: string, folders: readonly SortFolder[]): string | null {
  const byId = folders.find((f) => f.id === text);
  if (byId) return byId.id;
  const n = normalizeFolderName(text);
  const byPath = folders.find((f) => normalizeFolderName(f.path) === n);
  if (byPath) return byPath.id;
  const byLeaf = folders.filter((f) => normalizeFolderName(f.path.split(' / ').pop() ?? '') === n);
  return byLeaf.length === 1 ? byLeaf[0].id : null;
}

export function parseSortReply(reply: string, folders: readonly SortFolder[]): SortReply {
  let v: unknown;
  const slice = firstJsonObject(reply);
  try { v = JSON.parse(slice); } catch { throw new Error('reply JSON does not parse'); }
  if (!v || typeof v !== 'object' || Array.isArray(v)) throw new Error('reply is not a JSON object');
  const o = v as Record<string, unknown>;
  if (o.folder !== undefined && o.folder !== null && typeof o.folder !== 'string') throw new Error('folder must be a string or null');
  let confidence: number;
  if (typeof o.confidence === 'number') confidence = o.confidence;
  else if (typeof o.confidence === 'string' && o.confidence.trim() !== '' && Number.isFinite(Number(o.confidence))) confidence = Number(o.confidence);
  else throw new Error('confidence must be a number');
  if (!Number.isFinite(confidence)) throw new Error('confidence must be a number');
  if (confidence >= 2 && confidence <= 100) confidence /= 100;
  confidence = Math.min(1, Math.max(0, confidence));
  if (o.titleMismatch !== undefined && typeof o.titleMismatch !== 'boolean') throw new Error('titleMismatch must be a boolean');
  let reason = typeof o.reason === 'string' ? o.reason.trim() : '';
  const words = reason.split(/\s+/).filter(Boolean);
  if (words.length > 20) reason = `${words.slice(0, 20).join(' ')}…`;
  const named = typeof o.folder === 'string' ? o.folder.trim() : '';
  const none = named === '' || /^(null|none|n\/a)$/i.test(named);
  const folderId = none ? null : resolveFolder(named, folders);
  let suggestion = typeof o.suggestedNewFolder === 'string' ? o.suggestedNewFolder.trim().slice(0, 60) : '';
  if (!none && folderId === null && !suggestion) suggestion = named.slice(0, 60);
  return {
    folderId, confidence, titleMismatch: o.titleMismatch === true, reason,
    suggestedNewFolder: folderId === null && suggestion ? suggestion : null,
  };
}
