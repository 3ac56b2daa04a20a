// What other features and the pages may use of sharing.
export { destinationLabel, pendingSends, pendingText, sendOf, type PendingRun } from './links';
export { outsideServices } from './outside';
export { outside, setOutsideServices } from './outside-services';
export { hostedPackCloud } from './pack-cloud';
export { sends, setPackCloud } from './page-sends';
export { sendMessage } from './sends';
