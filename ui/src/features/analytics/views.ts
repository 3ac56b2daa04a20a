// The analytics views the pages show; other features get them from the page.
export { AiReportButton } from './ReportDialog';
