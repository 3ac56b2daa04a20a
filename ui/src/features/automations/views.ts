// The automations views the pages show; other features get them from the page.
export { AutomationsHub, setAutomationsIntroVideo, setAutomationsPendingList } from './AutomationsHub';
export { PendingSends } from './PendingSends';
export { TagEditor } from './TagEditor';
export { FolderReports, FolderRulesPanel } from './folder-rules/FolderRulesPanel';
