// What other features and the pages may use of briefings.
export { setBriefingCalendar, startPrepBriefings } from './wiring';
export { briefingFor } from './schedule';
