// What other features and the pages may use of onboarding.
export { videoOpener } from './guide-store';
