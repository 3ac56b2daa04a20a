// The "Notifications" tab: which desktop notifications Sonvel shows.
import { useEffect, useState } from 'react';
import { Bell } from 'lucide-react';
import {
  type NotificationPrefs, changeNotificationPrefs, followNotificationPrefs, loadNotificationPrefs, notificationPrefs,
} from '../../services/notification-prefs';
import { Card, Check, useSaved } from './pieces';

export const DETECTION_KINDS = [
  { id: 'Zoom', label: 'Zoom' }, { id: 'Microsoft Teams', label: 'Microsoft Teams' }, { id: 'Webex', label: 'Webex' },
  { id: 'Browser', label: 'Browser (Google Meet, etc.)' },
] as const;

export function NotificationsTab() {
  const saved = useSaved();
  const [p, setP] = useState<NotificationPrefs>(notificationPrefs());
  useEffect(() => {
    const off = followNotificationPrefs(setP);
    void loadNotificationPrefs().then(setP);
    return off;
  }, []);
  const change = (patch: Partial<NotificationPrefs>) => { changeNotificationPrefs(patch).then(saved, () => {}); };
  return (
    <Card icon={<Bell size={18} />} title="Notifications" description="Choose which desktop notifications Sonvel sends, and which activity appears in the notification bell.">
      <Check label="Notify me when a meeting is detected" checked={p.meetingDetection} onChange={(v) => change({ meetingDetection: v })}
        note="When a call starts and Sonvel isn't in front, you'll get a notification so you can capture it. Whether detection runs at all is set under Recording → “Detect Zoom / Meet / Teams calls”.">
        {p.meetingDetection && (
          <fieldset className="flex flex-col gap-1">
            <legend className="text-xs font-medium">Don't notify me for</legend>
            {DETECTION_KINDS.map((k) => (
              <label key={k.id} className="flex items-center gap-2">
                <input type="checkbox" checked={p.mutedDetectionKinds.includes(k.id)}
                  onChange={(e) => change({
                    mutedDetectionKinds: e.target.checked ? [...p.mutedDetectionKinds.filter((x) => x !== k.id), k.id] : p.mutedDetectionKinds.filter((x) => x !== k.id),
                  })} />
                {k.label}
              </label>
            ))}
          </fieldset>
        )}
      </Check>
      <Check label="Notify me when a downloaded model is ready" checked={p.modelReady} onChange={(v) => change({ modelReady: v })}
        note="A local AI model can take a while to download in the background — this tells you the moment it's ready to use." />
      <Check label="Show overdue tasks in the notification bell" checked={p.overdueTasks} onChange={(v) => change({ overdueTasks: v })}
        note="Overdue action items appear in the bell (and as its red badge). Turn off to hide them." />
      <Check label="Show team activity in the notification bell" checked={p.teamActivity} onChange={(v) => change({ teamActivity: v })}
        note="Shared-folder activity — task assignments, completions, new members — from your team." />
    </Card>
  );
}
