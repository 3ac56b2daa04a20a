// The sharing views the pages show; other features get them from the page.
export { FolderSharing } from './ShareDialog';
export { DovmerDialog, ShareLinkDialog } from './ShareDialogs';
