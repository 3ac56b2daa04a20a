// What other features and the pages may use of tasks.
export { extractActionItems } from './extract';
export { setTaskCloud } from './mirror';
export { isOverdue } from './task-stages';
