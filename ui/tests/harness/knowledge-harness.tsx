// Page-test harness of the automation, report, auto-sort and task views: the
// real views over a mock host, mounted and driven through window.__knowledge.
import '../../src/shell/styles.css';
import '../../src/shell/fonts.css';
import type { Project } from '../../src/bridge/records';
import { initialShell } from '../../src/shell/nav';
import type { LibraryProps } from '../../src/shell/slots';
import { harness } from './mount';
import { TasksBoard } from '../../src/features/tasks/TasksBoard';
import { AutomationsHub } from '../../src/features/automations/AutomationsHub';
import { ToSortPage } from '../../src/features/autosort/ToSortPage';
import { FolderRulesPanel } from '../../src/features/automations/folder-rules/FolderRulesPanel';
import { ReportsTab } from '../../src/features/reports/ReportsTab';
import { folderRules, startBackgroundJobs } from '../../src/features/automations/wiring';
import { AiReportButton, type ReportProps } from '../../src/features/analytics/ReportDialog';
import { reportingOn } from '../../src/features/analytics/report-deps';
import { LibraryView } from '../../src/features/workflows/LibraryView';
import { setSettingsSeams } from '../../src/shell/settings-seams';
import { overrideServices, type Services } from '../../src/bridge/config';

const { mock, log, tracked, mount, unmount } = harness();
// As the main window installs it: views of other features reach the report button through the seam.
setSettingsSeams({ AiReportButton, reportingOn });

function library(projects: Project[]): LibraryProps {
  return {
    state: initialShell, projects, reviewCount: 0, sharedFolderIds: new Set(), signedIn: false,
    actions: new Proxy({} as LibraryProps['actions'], { get: (_t, name) => (...args: unknown[]) => log.push({ [String(name)]: args }) }),
  };
}

const knowledge = {
  mock, log, tracked,
  mountTasks(projects: Project[] = []) { mount(<TasksBoard {...library(projects)} />); },
  mountAutomations(projects: Project[] = [], tab = 'rules') { mount(<AutomationsHub {...library(projects)} tab={tab} WorkflowLibrary={LibraryView} />); },
  mountToSort(projects: Project[] = []) { mount(<ToSortPage {...library(projects)} />); },
  mountReports(projects: Project[] = []) { mount(<ReportsTab projects={projects} />); },
  mountFolderPanel(folderId: string, folderName: string, hasSubfolders = false) {
    mount(<FolderRulesPanel folderId={folderId} folderName={folderName} hasSubfolders={hasSubfolders} onClose={() => log.push('close')} />);
  },
  startJobs() { return startBackgroundJobs(); },
  runRule(id: string) { return folderRules().runRule(id, 'manual'); },
  mountReport(props: ReportProps & { label?: string }, services: Partial<Services> = {}) {
    overrideServices(services);
    mount(<div><p>AI output</p><AiReportButton {...props} /></div>);
  },
  unmount,
};

declare global { interface Window { __knowledge: typeof knowledge } }
window.__knowledge = knowledge;
