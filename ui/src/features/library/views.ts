// The library views the pages show; other features get them from the page.
export { MeetingsList } from './MeetingsList';
export type { LibrarySlots } from './slots';
export { SearchView } from './SearchView';
export { Sidebar } from './Sidebar';
export { MilestoneCard } from './WelcomeCard';
