// What other features and the pages may use of chat.
export { ChatPage, FolderChat, LiveCatchup, MeetingChatTab } from './ChatPlaces';
export { type Connection } from './ask';
