// Draws whichever help surface is open: the guide, a tour or a video.
import { useEffect, useState } from 'react';
import { followGuide, guideState, showGuide } from './guide-store';
import { Guide, VideoPlayer } from './Guide';
import { TourRunner } from './TourRunner';
import { TOURS } from './tours';

export function GuideHost() {
  const [s, setS] = useState(guideState);
  useEffect(() => followGuide(setS), []);
  const close = () => showGuide(null);
  if (!s) return null;
  if (s.kind === 'guide') return <Guide onClose={close} />;
  if (s.kind === 'video') return <VideoPlayer id={s.id} onClose={close} />;
  const tour = TOURS.find((t) => t.id === s.id);
  return tour ? <TourRunner key={tour.id} tour={tour} onClose={close} /> : null;
}
