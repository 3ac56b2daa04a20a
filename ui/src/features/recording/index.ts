// What other features and the pages may use of recording.
export { setCalendarSource, type CatchupExchange } from './live';
export { attendeeChoices, renameStart, searchMatches, seekIndex, stepMatch, transcriptItems, type TranscriptItem } from './transcript';
