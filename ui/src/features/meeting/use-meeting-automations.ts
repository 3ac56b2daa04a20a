// Running the automations over the open meeting from its page: one run at a
// time, the line about its outcome, and a key that makes the tag chips and
// pending sends read again after it.
import { useRef, useState } from 'react';
import type { FullMeeting } from '../../bridge/records';
import type { Counts } from '../automations';
import { meetingRunText } from '../automations';

export function useMeetingAutomations(meeting: FullMeeting | null, onChanged: () => void) {
  const [automationResult, setAutomationResult] = useState<string | null>(null);
  // Bumped after a run so the tag chips and the pending sends read again.
  const [reloadKey, setReloadKey] = useState(0);
  const runningAutomations = useRef(false);
  const [automationsBusy, setAutomationsBusy] = useState(false);

  const runAutomations = async (run: (meetingId: string) => Promise<Counts>) => {
    if (!meeting || runningAutomations.current) return;
    runningAutomations.current = true;
    setAutomationsBusy(true);
    try {
      setAutomationResult(meetingRunText(await run(meeting.id)));
    } catch {
      setAutomationResult("Couldn't run automations.");
    } finally {
      runningAutomations.current = false;
      setAutomationsBusy(false);
    }
    setReloadKey((k) => k + 1);
    onChanged();
  };

  return { automationResult, automationsBusy, reloadKey, runAutomations };
}
