// What a report of an AI answer needs from the page: whether the build takes
// reports, the web app with the signed-in token, and the last call's model.
import { services } from '../../bridge/config';
import { host } from '../../host';
import { lastAiRequest } from '../../services/ai/generation';
import { track } from '../../services/track';
import { hostedSession } from '../account';
import { type ReportDeps, validContact } from './report';

const accessToken = async () => hostedSession()?.access_token ?? null;

/** Whether the build lets users report AI output. */
export const reportingOn = () => validContact(services().reportContact) !== null;

export const reportDeps: ReportDeps = {
  baseUrl: () => services().webAppUrl,
  accessToken,
  contact: () => validContact(services().reportContact) ?? '',
  track,
  openUrl: (url) => host().openUrl(url),
};

/** Model and route of the last AI call, the defaults of a report. */
export const lastAiCall = lastAiRequest;
export const appVersion = () => host().appVersion().catch(() => null);
