// What other features and the pages may use of recording.
export { ConsentNotice } from './ConsentNotice';
export { setCatchupPanel } from './LivePage';
export { NewRecording } from './NewRecording';
export { RecordingFlow } from './RecordingFlow';
export { setCalendarSource, type CatchupExchange } from './live';
export { attendeeChoices, renameStart, searchMatches, seekIndex, stepMatch, transcriptItems, type TranscriptItem } from './transcript';
