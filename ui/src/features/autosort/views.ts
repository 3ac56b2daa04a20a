// The autosort views the pages show; other features get them from the page.
export { ToSortPage } from './ToSortPage';
export { AutoSortSetup } from './setup';
