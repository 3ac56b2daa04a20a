// What other features and the pages may use of tasks.
export { ActionItemsTab } from './ActionItemsTab';
export { TasksBoard } from './TasksBoard';
export { extractActionItems } from './extract';
export { setTaskCloud } from './mirror';
export { isOverdue } from './task-stages';
