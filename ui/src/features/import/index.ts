// What other features and the pages may use of import.
export { ImportMenu } from './ImportMenu';
