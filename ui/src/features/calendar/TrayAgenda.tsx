// The next calendar events for the tray; an empty list while no account is
// connected or the read fails. Renders nothing.
import { useEffect } from 'react';
import { setTrayAgenda } from '../../bridge/commands.gen';
import { calendarReader, onCalendarChange } from './events';
import { trayAgenda } from './trigger';

export function TrayAgenda(): null {
  useEffect(() => {
    const send = () => {
      void trayAgenda(calendarReader(), Date.now()).then((items) => setTrayAgenda({ items })).catch(() => {});
    };
    send();
    const t = setInterval(send, 300_000);
    const off = onCalendarChange(send);
    return () => { clearInterval(t); off(); };
  }, []);
  return null;
}
