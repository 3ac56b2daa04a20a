// The settings views the pages show; other features get them from the page.
export { CloudConsentPrompt } from './CloudConsentPrompt';
export { SettingsView } from './SettingsView';
