// The recording views the pages show; other features get them from the page.
export { ConsentNotice } from './ConsentNotice';
export { setCatchupPanel } from './LivePage';
export { NewRecording } from './NewRecording';
export { RecordingFlow } from './RecordingFlow';
