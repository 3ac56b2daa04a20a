// The reports views the pages show; other features get them from the page.
export { ReportsTab } from './ReportsTab';
