// Command wrappers of the copilot overlay; a screen capture refused for want
// of permission becomes its own error so the card can explain it.
import { copilotCaptureScreen, copilotHide, copilotShow, copilotStatus, setCopilotEnabled } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';

export class ScreenPermissionError extends Error {
  override name = 'ScreenPermissionError';
  constructor() { super('screen-permission'); }
}

export const copilot = {
  status: () => copilotStatus(),
  setEnabled: (enabled: boolean) => setCopilotEnabled({ enabled }),
  show: () => copilotShow(),
  hide: () => copilotHide(),
  async captureScreen<T = unknown>(): Promise<T> {
    try {
      return await copilotCaptureScreen<T>();
    } catch (e) {
      const text = errorText(e);
      if (text.includes('COPILOT_SCREEN_PERMISSION')) throw new ScreenPermissionError();
      throw e instanceof Error ? e : new Error(text);
    }
  },
};
