// What other features and the pages may use of automations.
export { type Counts } from './engine';
export { type StoredAutomation } from './match';
export { automations, knowledgeRefresh, runMeetingAutomations, startBackgroundJobs } from './wiring';
export { safeTagColor } from './tags';
export { meetingRunText } from './texts';
