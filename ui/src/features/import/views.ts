// The import views the pages show; other features get them from the page.
export { ImportMenu } from './ImportMenu';
