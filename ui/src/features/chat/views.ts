// The chat views the pages show; other features get them from the page.
export { ChatPage, FolderChat, LiveCatchup, MeetingChatTab } from './ChatPlaces';
