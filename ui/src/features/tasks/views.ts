// The tasks views the pages show; other features get them from the page.
export { ActionItemsTab } from './ActionItemsTab';
export { TasksBoard } from './TasksBoard';
