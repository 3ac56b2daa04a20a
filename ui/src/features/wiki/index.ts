// What other features and the pages may use of wiki.
export { refreshKnowledge } from './refresh';
