// What other features and the pages may use of briefings.
export { setBriefingCalendar, startPrepBriefings } from './page';
export { briefingFor } from './schedule';
