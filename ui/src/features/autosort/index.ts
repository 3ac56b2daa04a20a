// What other features and the pages may use of autosort.
export { autoSort } from './auto-sort';
