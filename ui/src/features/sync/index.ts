// What other features and the pages may use of sync.
export { memberLabel } from './activity';
export { currentUserId, hostedRest, hostedSync, startCloudSync } from './wiring';
export { type HostedSync } from './engine';
export { legacyConnectorId, ownedConnectorId } from './ids';
export { HostedRest, type CloudAnswer } from './rest';
