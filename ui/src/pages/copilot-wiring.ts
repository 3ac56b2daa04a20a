// What the copilot window installs before its first render.
import { hostedAccount } from '../features/account';
import { publishCalendar } from '../features/calendar';
import { calendarPrepSource, setPrepSource } from '../features/copilot';
import { loadCloudKey } from '../services/ai/cloud-key';
import { setHostedAccount } from '../services/ai/routing';

export function wireCopilot(): void {
  // The own cloud key is read at start and again when a request starts.
  void loadCloudKey();
  setHostedAccount(hostedAccount);
  publishCalendar();
  setPrepSource(calendarPrepSource());
}
