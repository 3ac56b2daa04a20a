// What other features and the pages may use of calendar.
export { ComingUp, setBriefingLookup } from './ComingUp';
export { TrayAgenda } from './TrayAgenda';
export { calendarReader, eventEnd, eventStart, joinUrl } from './events';
export { publishCalendar, startWorkAccount } from './wiring';
