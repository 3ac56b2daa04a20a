// The calendar views the pages show; other features get them from the page.
export { ComingUp, setBriefingLookup } from './ComingUp';
export { TrayAgenda } from './TrayAgenda';
