// The wiki views the pages show; other features get them from the page.
export { KnowledgeHub, type KnowledgeSlots } from './KnowledgeHub';
