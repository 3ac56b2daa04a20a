// Local files shown in pages (meeting images) are loaded through host URLs.
import { host } from '../host';

/** A meeting image: folder and relative path joined by "/" (the relative path alone without a folder). */
export function meetingImageUrl(folder: string, relPath: string): string {
  return host().fileUrl(folder ? `${folder.replace(/\/+$/, '')}/${relPath}` : relPath);
}

export function fileUrl(path: string): string {
  return host().fileUrl(path);
}
