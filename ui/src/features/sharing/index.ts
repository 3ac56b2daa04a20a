// What other features and the pages may use of sharing.
export { FolderSharing } from './ShareDialog';
export { DovmerDialog, ShareLinkDialog } from './ShareDialogs';
export { destinationLabel, pendingSends, pendingText, sendOf, type PendingRun } from './links';
export { installOutsideServices } from './outside';
export { outside } from './outside-services';
export { hostedPackCloud } from './pack-cloud';
export { sends, setPackCloud } from './page-sends';
export { sendMessage } from './sends';
