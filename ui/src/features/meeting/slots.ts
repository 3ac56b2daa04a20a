// The views of other features the meeting page shows. The page entry fills
// them, so the meeting page imports no other feature's views.
import type { ComponentType } from 'react';
import type { FullMeeting } from '../../bridge/records';

export interface MeetingSlots {
  TagEditor: ComponentType<{ meetingId: string; readOnly: boolean; onChanged?: () => void }>;
  PendingSends: ComponentType<{ meetingId?: string | null; version?: number; onChanged?: () => void }>;
  WorkflowsTab: ComponentType<{ meeting: FullMeeting; onSeek: (ms: number) => void }>;
  ActionItemsTab: ComponentType<{ meeting: FullMeeting; onOpenSettings: () => void }>;
  MeetingChatTab: ComponentType<{ meeting: FullMeeting; onSeek: (ms: number) => void; onOpenSettings: () => void }>;
  ShareLinkDialog: ComponentType<{ meetingId: string; onClose: () => void }>;
  DovmerDialog: ComponentType<{ meetingId: string; onClose: () => void }>;
}
