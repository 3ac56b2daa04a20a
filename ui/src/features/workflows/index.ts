// What other features and the pages may use of workflows.
export { LibraryView } from './LibraryView';
export { WorkflowsTab } from './WorkflowsTab';
export { BlockError, runWorkflowAutomation, runWorkflowInteractive, type SendReceipt } from './run';
