// The AI-content report button the page installed, for views of features
// that cannot import it; nothing where none is installed.
import { type AiReportProps, settingsSeams } from './settings-seams';

export function AiReport(props: AiReportProps) {
  const Button = settingsSeams().AiReportButton;
  return Button ? <Button {...props} /> : null;
}
