// What other features and the pages may use of meeting.
export { MeetingPage } from './MeetingPage';
