// What other features and the pages may use of library.
export { MeetingsList } from './MeetingsList';
export { SearchView } from './SearchView';
export { Sidebar } from './Sidebar';
export { MilestoneCard } from './WelcomeCard';
