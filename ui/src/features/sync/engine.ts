// The hosted mirror: four clients over one REST core (the library; tags
// and automations; tasks; sharing and notifications). Callers that hold one
// object for all of it use this; each method goes to its client.
import { LibraryClient } from './library-client';
import { SharingClient } from './sharing-client';
import { SyncCore, type SyncDeps } from './sync-core';
import { TagsClient } from './tags-client';
import { TasksClient } from './tasks-client';

export class HostedSync {
  readonly core: SyncCore;
  readonly tags: TagsClient;
  readonly library: LibraryClient;
  readonly tasks: TasksClient;
  readonly sharing: SharingClient;

  constructor(d: SyncDeps) {
    this.core = new SyncCore(d);
    this.tags = new TagsClient(this.core);
    this.library = new LibraryClient(this.core, this.tags);
    this.tasks = new TasksClient(this.core);
    this.sharing = new SharingClient(this.core, this.library);
  }

  ledger(uid: string) { return this.core.ledger(uid); }

  // ---- library -----------------------------------------------------------------
  pushFolder: LibraryClient['pushFolder'] = (...a) => this.library.pushFolder(...a);
  deleteFolder: LibraryClient['deleteFolder'] = (...a) => this.library.deleteFolder(...a);
  deleteMeeting: LibraryClient['deleteMeeting'] = (...a) => this.library.deleteMeeting(...a);
  meetingRow: LibraryClient['meetingRow'] = (...a) => this.library.meetingRow(...a);
  pushMeeting: LibraryClient['pushMeeting'] = (...a) => this.library.pushMeeting(...a);
  syncUp: LibraryClient['syncUp'] = (...a) => this.library.syncUp(...a);
  syncDown: LibraryClient['syncDown'] = (...a) => this.library.syncDown(...a);
  pullMeeting: LibraryClient['pullMeeting'] = (...a) => this.library.pullMeeting(...a);
  moveMeetingFolder: LibraryClient['moveMeetingFolder'] = (...a) => this.library.moveMeetingFolder(...a);

  // ---- tags --------------------------------------------------------------------
  pushTag: TagsClient['pushTag'] = (...a) => this.tags.pushTag(...a);
  deleteTag: TagsClient['deleteTag'] = (...a) => this.tags.deleteTag(...a);
  addMeetingTag: TagsClient['addMeetingTag'] = (...a) => this.tags.addMeetingTag(...a);
  replaceMeetingTags: TagsClient['replaceMeetingTags'] = (...a) => this.tags.replaceMeetingTags(...a);
  pushAutomation: TagsClient['pushAutomation'] = (...a) => this.tags.pushAutomation(...a);
  deleteAutomation: TagsClient['deleteAutomation'] = (...a) => this.tags.deleteAutomation(...a);
  insertRun: TagsClient['insertRun'] = (...a) => this.tags.insertRun(...a);
  hasRun: TagsClient['hasRun'] = (...a) => this.tags.hasRun(...a);
  updateRunStatus: TagsClient['updateRunStatus'] = (...a) => this.tags.updateRunStatus(...a);
  listRuns: TagsClient['listRuns'] = (...a) => this.tags.listRuns(...a);

  // ---- tasks -------------------------------------------------------------------
  pushActionItem: TasksClient['pushActionItem'] = (...a) => this.tasks.pushActionItem(...a);
  deleteActionItem: TasksClient['deleteActionItem'] = (...a) => this.tasks.deleteActionItem(...a);
  assignedToMe: TasksClient['assignedToMe'] = (...a) => this.tasks.assignedToMe(...a);
  setActionItemStatus: TasksClient['setActionItemStatus'] = (...a) => this.tasks.setActionItemStatus(...a);
  taskStages: TasksClient['taskStages'] = (...a) => this.tasks.taskStages(...a);
  pushTaskStages: TasksClient['pushTaskStages'] = (...a) => this.tasks.pushTaskStages(...a);

  // ---- sharing -----------------------------------------------------------------
  displayName: SharingClient['displayName'] = (...a) => this.sharing.displayName(...a);
  sharedWithMe: SharingClient['sharedWithMe'] = (...a) => this.sharing.sharedWithMe(...a);
  sharedFolderIds: SharingClient['sharedFolderIds'] = (...a) => this.sharing.sharedFolderIds(...a);
  members: SharingClient['members'] = (...a) => this.sharing.members(...a);
  updateMember: SharingClient['updateMember'] = (...a) => this.sharing.updateMember(...a);
  removeMember: SharingClient['removeMember'] = (...a) => this.sharing.removeMember(...a);
  shareFolder: SharingClient['shareFolder'] = (...a) => this.sharing.shareFolder(...a);
  roleOn: SharingClient['roleOn'] = (...a) => this.sharing.roleOn(...a);
  notify: SharingClient['notify'] = (...a) => this.sharing.notify(...a);
  notifications: SharingClient['notifications'] = (...a) => this.sharing.notifications(...a);
}
