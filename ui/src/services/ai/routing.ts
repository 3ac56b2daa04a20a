// Which way an AI request goes: on this computer (a local or the on-device
// model), to the cloud with the user's own key, or through the hosted web app
// on the account's free allowance. The hosted account is a seam the account
// feature fills in.
import { settings } from '../settings';
import { ownCloudKey } from './cloud-key';
import { defaultModel } from './model-choice';

export type Route = 'local' | 'apple' | 'byok' | 'free' | 'none';
export type Length = 'standard' | 'detailed';

export const isCloud = (r: Route) => r === 'byok' || r === 'free';

export interface HostedAccount {
  signedIn(): boolean;
  accessToken(): Promise<string | null>;
  recordByokUsage(tokens: number): Promise<void>;
}

const signedOut: HostedAccount = {
  signedIn: () => false,
  accessToken: async () => null,
  recordByokUsage: async () => {},
};
let account: HostedAccount = signedOut;
export function setHostedAccount(a: HostedAccount | null): void { account = a ?? signedOut; }
export const hostedAccount = () => account;

export function route(model: string = defaultModel()): Route {
  if (model.startsWith('local:')) return 'local';
  if (model.startsWith('apple:')) return 'apple';
  const hasKey = ownCloudKey() !== '';
  const signedIn = account.signedIn();
  switch (settings.aiSource()) {
    case 'free': return signedIn ? 'free' : hasKey ? 'byok' : 'none';
    case 'byok':
    case 'auto':
    default: return hasKey ? 'byok' : signedIn ? 'free' : 'none';
  }
}
