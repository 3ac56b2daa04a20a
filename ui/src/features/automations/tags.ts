// Tag colours: the palette new tags take in turn, and the one check every
// colour passes before it reaches a style (colours also arrive from sync).
export const TAG_PALETTE = ['#7c6cf5', '#0ea5e9', '#10b981', '#f59e0b', '#ef4444', '#ec4899', '#8b5cf6', '#14b8a6'] as const;
export const DEFAULT_TAG_COLOR = TAG_PALETTE[0];

export const nextTagColor = (existing: number) => TAG_PALETTE[((existing % 8) + 8) % 8];

/** Only "#" and six hex digits reach a style; anything else shows the default colour. */
export function safeTagColor(c: unknown): string {
  return typeof c === 'string' && /^#[0-9a-fA-F]{6}$/.test(c) ? c : DEFAULT_TAG_COLOR;
}

export const SOURCES: readonly [string, string][] = [
  ['web', 'Web'], ['desktop', 'Desktop'], ['teams', 'Teams'], ['readai', 'Read AI'], ['granola', 'Granola'], ['fathom', 'Fathom'], ['fireflies', 'Fireflies'],
];

export const DESTINATIONS: readonly { id: string; label: string; target?: 'deal' | 'product' }[] = [
  { id: 'kestrin', label: 'Pavondi CRM (deal)', target: 'deal' },
  { id: 'kestrin_lead_flow', label: 'Pavondi CRM (create lead)' },
  { id: 'dovmer', label: 'Dovmer Delivery' },
  { id: 'dovmer_pack', label: 'Dovmer (proposed actions)' },
  { id: 'tarvish', label: 'Tarvish Product HQ', target: 'product' },
];

export const WEEKDAY_CHIPS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
