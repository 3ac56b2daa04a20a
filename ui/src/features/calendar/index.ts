// What other features and the pages may use of calendar.
export { calendarReader, eventEnd, eventStart, joinUrl } from './events';
export { publishCalendar, startWorkAccount } from './wiring';
