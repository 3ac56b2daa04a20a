// What other features and the pages may use of people.
export { PeopleTab } from './PeopleTab';
