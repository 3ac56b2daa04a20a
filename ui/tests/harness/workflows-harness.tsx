// Page-test harness of the Library (prompts, workflow editor) and the
// pre-meeting briefings: the real views and scheduler over a mock host,
// driven through window.__workflows.
import '../../src/shell/styles.css';
import '../../src/shell/fonts.css';
import { harness } from './mount';
import { LibraryView } from '../../src/features/workflows/LibraryView';
import { PrepReady } from '../../src/features/briefings/PrepReady';
import { setBriefingCalendar, startPrepBriefings } from '../../src/features/briefings/wiring';
import { settings } from '../../src/services/settings';

const { mock, log, mount, unmount } = harness();

const workflows = {
  mock, log,
  mountLibrary(standalone = false) { mount(<LibraryView standalone={standalone} />); },
  mountPrepReady(eventId: string) { mount(<PrepReady eventId={eventId} onOpen={(id) => log.push({ open: id })} />); },
  /** Scripted calendar: the account and the events the scheduler reads. */
  calendar(events: unknown[]) {
    setBriefingCalendar({
      account: () => ({ displayName: 'Sam', mail: 'sam@acme.com' }),
      upcoming: async (from: number, days: number, limit: number) => { log.push({ upcoming: [from, days, limit] }); return events; },
    });
  },
  startBriefings() { return startPrepBriefings(); },
  setLeadHours(h: 6 | 12 | 24) { settings.setDossiersLeadHours(h); },
  unmount,
};

declare global { interface Window { __workflows: typeof workflows } }
window.__workflows = workflows;
