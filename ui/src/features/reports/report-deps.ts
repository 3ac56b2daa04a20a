// The page's deps of the report engine: the AI call, its default model and the clock.
import { defaultModel } from '../../services/ai/model-choice';
import { remapModel } from '../../services/ai/models';
import { generate } from '../../services/ai/generation';
import type { ReportDeps } from './reports';

export const reportDeps: ReportDeps = { generate, defaultModel, mapModel: remapModel, now: () => Date.now() };
