// The meeting views the pages show; other features get them from the page.
export { MeetingPage } from './MeetingPage';
export type { MeetingSlots } from './slots';
