// The sync views the pages show; other features get them from the page.
export { TopBarEnd } from './NotificationsPanel';
export { SharedPage } from './SharedPage';
