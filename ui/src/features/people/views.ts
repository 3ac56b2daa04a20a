// The people views the pages show; other features get them from the page.
export { PeopleTab } from './PeopleTab';
