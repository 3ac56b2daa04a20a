// Shell state and navigation without the page: which view shows, what the
// overlay is, which meeting is open, and the palette's items in order.

export type ViewId = 'meetings' | 'search' | 'tasks' | 'knowledge' | 'automations' | 'settings' | 'chat';
export type Overlay = null | 'consent' | 'live';
export type RecordingMode = 'meeting' | 'memo';

export interface NavTarget { view: ViewId; shared?: boolean; tab?: string }

export interface ShellState {
  view: ViewId;
  knowledgeTab: string;
  automationsTab: string;
  shared: boolean;
  toSort: boolean;
  overlay: Overlay;
  mode: RecordingMode;
  openMeetingId: string | null;
  freshMeetingId: string | null;
  blankNoteId: string | null;
  folderId: string | null;
  refresh: number;
  settingsTab: string | null;
}

export const initialShell: ShellState = {
  view: 'meetings', knowledgeTab: 'reports', automationsTab: 'library', shared: false, toSort: false,
  overlay: null, mode: 'meeting', openMeetingId: null, freshMeetingId: null, blankNoteId: null,
  folderId: null, refresh: 0, settingsTab: null,
};

const KNOWLEDGE_TABS = new Set(['reports', 'wiki', 'people']);

export function navigate(s: ShellState, t: NavTarget): ShellState {
  const next: ShellState = {
    ...s, view: t.view, shared: t.view === 'meetings' && t.shared === true, toSort: false,
    openMeetingId: null, freshMeetingId: null, blankNoteId: null,
  };
  if (t.tab && t.view === 'knowledge' && KNOWLEDGE_TABS.has(t.tab)) next.knowledgeTab = t.tab;
  if (t.tab && t.view === 'automations') next.automationsTab = t.tab;
  if (t.view !== 'settings') next.settingsTab = null;
  return next;
}

export function openSettings(s: ShellState, tab: string | null): ShellState {
  return { ...navigate(s, { view: 'settings' }), settingsTab: tab };
}

export function startRecording(s: ShellState, mode: RecordingMode, consentOn: boolean): ShellState {
  return {
    ...s, openMeetingId: null, freshMeetingId: null, blankNoteId: null, mode,
    overlay: mode === 'meeting' && consentOn ? 'consent' : 'live',
  };
}

export function openMeeting(s: ShellState, id: string, how: { fresh?: boolean; blank?: boolean } = {}): ShellState {
  return {
    ...s, overlay: null, openMeetingId: id,
    freshMeetingId: how.fresh ? id : null, blankNoteId: how.blank ? id : null,
  };
}

export function closeMeeting(s: ShellState): ShellState {
  return { ...s, openMeetingId: null, freshMeetingId: null, blankNoteId: null, refresh: s.refresh + 1 };
}

export function selectFolder(s: ShellState, folderId: string | null): ShellState {
  return { ...navigate(s, { view: 'meetings' }), folderId };
}

export function refreshed(s: ShellState): ShellState { return { ...s, refresh: s.refresh + 1 }; }

/** What fills the window, in order of precedence. */
export type Layout = 'onboarding' | 'live' | 'meeting' | 'main';
export function layoutOf(s: ShellState, onboarded: boolean): Layout {
  if (!onboarded) return 'onboarding';
  if (s.overlay === 'live') return 'live';
  if (s.openMeetingId) return 'meeting';
  return 'main';
}

// --- palette --------------------------------------------------------------

export const DESTINATIONS: readonly { id: string; label: string; target: NavTarget }[] = [
  { id: 'meetings', label: 'Meetings', target: { view: 'meetings' } },
  { id: 'shared', label: 'Shared with me', target: { view: 'meetings', shared: true } },
  { id: 'chat', label: 'Chat with meetings', target: { view: 'chat' } },
  { id: 'tasks', label: 'Tasks', target: { view: 'tasks' } },
  { id: 'knowledge', label: 'Knowledge', target: { view: 'knowledge' } },
  { id: 'wiki', label: 'Wiki', target: { view: 'knowledge', tab: 'wiki' } },
  { id: 'reports', label: 'Reports', target: { view: 'knowledge', tab: 'reports' } },
  { id: 'people', label: 'People & Companies', target: { view: 'knowledge', tab: 'people' } },
  { id: 'automations', label: 'Automations', target: { view: 'automations' } },
  { id: 'library', label: 'Library', target: { view: 'automations', tab: 'library' } },
  { id: 'settings', label: 'Settings', target: { view: 'settings' } },
];

export type PaletteGroup = 'Actions' | 'Go to' | 'Folders' | 'Meetings';
export type PaletteAction =
  | { kind: 'record' } | { kind: 'new-project' } | { kind: 'go'; target: NavTarget }
  | { kind: 'folder'; id: string } | { kind: 'meeting'; id: string };
export interface PaletteItem { key: string; group: PaletteGroup; label: string; hint?: number; action: PaletteAction }

export const PALETTE_GROUPS: readonly PaletteGroup[] = ['Actions', 'Go to', 'Folders', 'Meetings'];

/** Items in palette order; meetings (already found by the backend) are always kept. */
export function paletteItems(
  query: string, folders: readonly { id: string; name: string }[],
  meetings: readonly { id: string; title: string; created_at: number }[],
): PaletteItem[] {
  const q = query.trim().toLowerCase();
  const keep = (match: string) => q === '' || match.toLowerCase().includes(q);
  const out: PaletteItem[] = [];
  if (keep('new recording start record')) out.push({ key: 'a:record', group: 'Actions', label: 'New recording', action: { kind: 'record' } });
  if (keep('new project folder create')) out.push({ key: 'a:project', group: 'Actions', label: 'New project', action: { kind: 'new-project' } });
  for (const d of DESTINATIONS) {
    if (keep(d.label)) out.push({ key: `d:${d.id}`, group: 'Go to', label: d.label, action: { kind: 'go', target: d.target } });
  }
  for (const f of folders) {
    if (keep(f.name)) out.push({ key: `f:${f.id}`, group: 'Folders', label: f.name, action: { kind: 'folder', id: f.id } });
  }
  for (const m of meetings) {
    out.push({ key: `m:${m.id}`, group: 'Meetings', label: m.title, hint: m.created_at, action: { kind: 'meeting', id: m.id } });
  }
  return out;
}
