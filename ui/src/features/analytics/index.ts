// What other features and the pages may use of analytics.
export { AiReportButton } from './ReportDialog';
export { analyticsConfigured, analyticsHost, captureError, identify, installAnalytics, track } from './analytics';
export { ALLOW_LIST, countBucket } from './filter';
export { reportingOn } from './report-deps';
