// What other features and the pages may use of automations.
export { AutomationsHub, setAutomationsIntroVideo, setAutomationsPendingList } from './AutomationsHub';
export { PendingSends } from './PendingSends';
export { TagEditor } from './TagEditor';
export { type AutomationCloud, type Counts } from './engine';
export { FolderReports, FolderRulesPanel } from './folder-rules/FolderRulesPanel';
export { type StoredAutomation } from './match';
export { automations, knowledgeRefresh, runMeetingAutomations, startBackgroundJobs } from './wiring';
export { safeTagColor } from './tags';
export { meetingRunText } from './texts';
