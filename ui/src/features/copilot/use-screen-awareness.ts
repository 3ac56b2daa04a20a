// Whether the card may attach a picture of the screen: the setting, the
// vision model it would use, and the one-time notice before the first use.
import { useCallback, useState } from 'react';
import { copilotVisionModel } from '../../services/ai/model-choice';
import { acceptsImages } from '../../services/ai/models';
import { settings } from '../../services/settings';

export function useScreenAwareness() {
  const [on, setOn] = useState(settings.copilotScreenAwareness());
  const [visionModel, setVisionModel] = useState(copilotVisionModel());
  const [confirming, setConfirming] = useState(false);

  const apply = (next: boolean) => {
    settings.setCopilotScreenAwareness(next);
    setOn(next);
  };
  return {
    on,
    /** A model that takes pictures is chosen. */
    modelReady: acceptsImages(visionModel),
    confirming,
    /** Reads the setting and the model again (the card was shown). */
    reread: useCallback(() => {
      setVisionModel(copilotVisionModel());
      setOn(settings.copilotScreenAwareness());
    }, []),
    /** Turning it on the first time asks first. */
    switchTo: (next: boolean) => {
      if (next && !settings.copilotScreenDisclosed()) { setConfirming(true); return; }
      apply(next);
    },
    confirm: () => {
      settings.setCopilotScreenDisclosed(true);
      apply(true);
      setConfirming(false);
    },
    cancel: () => setConfirming(false),
  };
}
