// The workflows views the pages show; other features get them from the page.
export { LibraryView } from './LibraryView';
export { WorkflowsTab } from './WorkflowsTab';
