// Record shapes the backend returns, with their snake_case fields.
import type { Segment } from './events';

export type { Segment } from './events';

export interface MeetingImage { id: string; t_ms: number; rel_path: string; caption: string }
export interface Attendee { name: string | null; email: string | null }

export interface FullMeeting {
  id: string;
  title: string;
  project_id: string | null;
  created_at: number;
  dir_path: string | null;
  segments: Segment[];
  notes: string;
  summary: string;
  enhanced_notes: string;
  images: MeetingImage[];
  attendees: Attendee[] | null;
}

export interface NoteEntry {
  id: string;
  meeting_id: string;
  author_id: string | null;
  author_name: string;
  text: string;
  created_at: number;
  updated_at: number;
}

export interface Project {
  id: string;
  name: string;
  created_at: number;
  parent_id?: string | null;
  is_favorite?: boolean;
}

export interface MeetingMeta {
  id: string;
  title: string;
  project_id: string | null;
  created_at: number;
  has_summary: boolean;
  snippet: string;
  is_favorite: boolean;
}

export interface Tag { id: string; name: string; color?: string | null }
export interface MeetingTag { meeting_id: string; tag_id: string }

export interface ImportSource {
  id: string;
  meeting_id: string;
  kind: string;
  format: string;
  original_filename: string;
  trust_level: string;
  media_duration_ms: number | null;
  imported_at: number;
}

export interface ActionItem {
  id: string;
  meeting_id: string;
  title: string;
  assignee_name: string | null;
  assignee_uid: string | null;
  status: string;
  due: string | null;
  created_at: number;
  updated_at: number;
  meeting_title: string;
  project_id: string | null;
}

/** An extracted action item, as `set_meeting_action_items` takes it. */
export interface NewActionItem { title: string; assignee_name: string | null; assignee_uid: string | null; due: string | null }

export interface ProjectMember { user_id: string; role: string; email: string | null; display_name: string | null }

export interface SendTarget { type?: string; id?: string; name?: string }
export interface SendSpec { destination: string; mode: 'auto' | 'ask'; target?: SendTarget | null }

export interface WorkflowBlock {
  id: string;
  name: string;
  type?: 'prompt' | 'send';
  prompt_text: string;
  prompt_ref?: string | null;
  input: string;
  model?: string | null;
  send?: SendSpec | null;
}

export interface Workflow { id: string; name: string; blocks: WorkflowBlock[]; created_at?: number }
export interface WorkflowOutput { block_id: string; output: string; updated_at: number }

/** A screen image taken during a recording, before the meeting exists. */
export interface LiveCapture { t_ms: number; src_path: string }

export interface MeetingWindow { id: number; app: string; title: string; width: number; height: number; meeting: boolean }

export const isSegment = (v: unknown): v is Segment =>
  !!v && typeof v === 'object' &&
  typeof (v as Segment).t0_ms === 'number' && typeof (v as Segment).t1_ms === 'number' &&
  typeof (v as Segment).speaker === 'string' && typeof (v as Segment).text === 'string';

/** What `import_preview` and `parse_import_text` answer, and `save_imported_meeting` takes back. */
export interface ImportPreview {
  kind: string;
  format: string;
  detected?: string | null;
  title: string;
  segments: Segment[];
  text: string;
}

/** One file found by `scan_import_folder`. */
export interface FolderImportFile { path: string; filename: string; kind: string; size_bytes: number; already_imported: boolean }
export interface ChatThreadRow { id: string; scope: string; scope_id: string | null; title: string; created_at: number; updated_at: number }
export interface ChatMessageRow { id: string; thread_id: string; role: string; content: string; created_at: number }
export interface TranscriptHit { meeting_id: string; title: string; snippet: string; created_at: number }
/**
 * One meeting's attendees, as `list_meeting_attendees` lists them, with the
 * directory's people whose named lines are in its transcript.
 */
export interface MeetingAttendees {
  id: string; title: string; project_id: string | null; created_at: number; attendees: Attendee[]; speakers?: string[];
}

export interface WikiPageRow {
  id: string;
  kind: string;
  title: string;
  summary_line: string;
  tags: string[];
  links: string[];
  updated_at: number;
  fact_count: number;
}
export interface WikiFact { meeting_id: string; meeting_title: string; t_ms: number | null; quote: string }
export interface WikiPageDetail { id: string; kind: string; title: string; summary_line: string; content_md: string; facts: WikiFact[] }

/** A tag automation as stored: its rules as JSON texts (the automations feature parses them). */
export interface StoredAutomation { tag_id: string; enabled: boolean; match_json: string; ai_classify_json: string; actions_json: string }

/** One row of the automations' run ledger: what ran on which meeting, and how it ended. */
export interface LedgerRow { meeting_id: string; tag_id: string; action: string; status: string; detail: Record<string, unknown> }

/** A connection of the user's (a connected app or service) that chat may call. */
export interface Connection { id: string; label: string }
