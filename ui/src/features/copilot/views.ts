// The copilot views the pages show.
export { Copilot } from './CopilotCard';
