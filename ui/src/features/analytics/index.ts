// What other features and the pages may use of analytics.
export { analyticsConfigured, analyticsHost, captureAiError, captureError, identify, startAnalytics, track, trackOnce } from './wiring';
export { ALLOW_LIST, countBucket } from './filter';
export { reportingOn } from './report-deps';
