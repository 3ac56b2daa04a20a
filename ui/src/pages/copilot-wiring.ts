// What the copilot window installs before its first render.
import { publishCalendar } from '../features/calendar';
import { calendarPrepSource, setPrepSource } from '../features/copilot';
import { loadCloudKey } from '../services/ai/cloud-key';

export function wireCopilot(): void {
  // The own cloud key is read at start and again when a request starts.
  void loadCloudKey();
  publishCalendar();
  setPrepSource(calendarPrepSource());
}
