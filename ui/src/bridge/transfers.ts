// The browser host's stand-ins for dialogs, for the views: the browser's
// file chooser and uploads for imports, downloads for exports, and whether
// the backend still answers. In the window none of them exist and views use
// the dialog commands.
import { host } from '../host';
import type { FileTransfers, HostConnection, Unlisten } from '../host/contract';

export type { FileTransfers, HostConnection, UploadedFile } from '../host/contract';

/** The browser's chooser and downloads; null where the host has dialogs of its own. */
export function fileTransfers(): FileTransfers | null {
  return host().transfers ?? null;
}

/** A meeting exported as a download: the file name the browser got, or null when none was made. */
export function downloadMeetingFile(args: { id: string; format: 'pdf' | 'docx' }): Promise<string | null> {
  const t = fileTransfers();
  if (!t) return Promise.reject('downloads need the browser host');
  return t.download('export_meeting_file', args);
}

/** Calls `handler` when the backend stops answering or comes back; a no-op where it cannot stop alone. */
export function onHostConnection(handler: (state: HostConnection) => void): Unlisten {
  const h = host();
  return h.onConnection ? h.onConnection(handler) : () => {};
}
