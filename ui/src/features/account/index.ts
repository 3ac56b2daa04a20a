// What other features and the pages may use of account.
export { isPersonalAddress, noteColleagues, type Colleague } from './colleagues';
export { ACCOUNT_TEXTS, deleteConfirmed, normalizeCode, signInFailure } from './form';
export { firstLabel, FREE_MAIL_DOMAINS, FREE_MAIL_LABELS, FREE_MAIL_PROVIDERS, mailDomain } from './free-mail';
export { colleagues, followSession, hostedAccount, hostedClient, hostedSession, restoreSession, scratchClient, sessionState, watchSessionState, type SessionState } from './session';
export { errorOf, safeBase, webAppRequest, type WebAppDeps } from './web-app';
export { base64url, runZelkSignIn, ZELK_TEXTS } from './zelk-id';
