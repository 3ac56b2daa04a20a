// What other features and the pages may use of dictation.
export { cancelDictationTake, insertDictation, readCopilotStatus, readDictationStatus, SCREEN_AWARENESS_NOTE, setDictationHotkey, showCopilot, switchCopilot, switchDictation, tryDictation, type CopilotStatus, type DictationStatus } from './switches';
export { decide, levelPercent, NEW_TAKE, pinnedAt, takeLook, withState, type Take } from './take';
