// What other features and the pages may use of workflows.
export { BlockError, runWorkflowAutomation, runWorkflowInteractive, type SendReceipt } from './run';
