// What other features and the pages may use of wiki.
export { KnowledgeHub } from './KnowledgeHub';
export { refreshKnowledge } from './refresh';
