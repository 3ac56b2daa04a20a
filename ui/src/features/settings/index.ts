// What other features and the pages may use of settings.
export { CloudConsentPrompt } from './CloudConsentPrompt';
export { SettingsView } from './SettingsView';
