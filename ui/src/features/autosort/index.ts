// What other features and the pages may use of autosort.
export { ToSortPage } from './ToSortPage';
export { autoSort } from './auto-sort';
export { AutoSortSetup } from './setup';
