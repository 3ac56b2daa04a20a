// What other features and the pages may use of reports.
export { reportDeps } from './report-deps';
export { countPart, formatSummaries, MAX_MEETINGS, mediumDate, notifyReportReady, runDueReports, type ReportOutput } from './reports';
