// What other features and the pages may use of copilot.
export { clampPosition, clampSize, positionText, sizeText, storedPosition, storedSize } from './geometry';
export { appendSegment, autoAnswerStep, type LastAnswer } from './live';
export { coveredItems, type PrepPlan } from './plan';
export { loadPlan, prepSource } from './prep-source';
export { calendarPrepSource } from './wiring';
export { setPrepSource } from './prep-source';
export { answeringLine, LIMITS, promptFor, PROMPTS, systemWithImage, TEXTS, userText, type PromptKey } from './prompts';
