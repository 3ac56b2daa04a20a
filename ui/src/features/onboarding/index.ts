// What other features and the pages may use of onboarding.
export { HelpPanel } from './Guide';
export { GuideHost } from './GuideHost';
export { Welcome } from './Welcome';
export { videoOpener } from './guide-store';
