// What other features and the pages may use of chat.
export { type Connection } from './ask';
