// Record shapes the backend returns, with their field names as sent.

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
export interface ActionItem { id: string; meeting_id: string; title: string; due: string | null; status: string }
