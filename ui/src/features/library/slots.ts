// The views of other features the library shows. The page entry fills them,
// so the library imports no other feature's views.
import type { ComponentType } from 'react';
import type { ShellActions } from '../../shell/slots';

export interface LibrarySlots {
  ImportMenu: ComponentType<{
    target: { folderId: string | null; folderName: string };
    onError: (text: string | null) => void;
    onOpenMeeting: (id: string, fresh: boolean) => void;
    onReload: () => void;
  }>;
  NewRecording: ComponentType<{ actions: ShellActions; tour?: string }>;
  ComingUp: ComponentType<{ onRecord: () => void; onOpenMeeting: (id: string) => void }>;
  FolderChat: ComponentType<{
    folderId: string | null; name: string; folderIds: string[] | null; onClose: () => void; onOpenSettings: () => void;
  }>;
}
