// The onboarding views the pages show; other features get them from the page.
export { HelpPanel } from './Guide';
export { GuideHost } from './GuideHost';
export { Welcome } from './Welcome';
