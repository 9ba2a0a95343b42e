// The square cut around a changed zone (found by the hidden thumbnail or the
// starting image), sent to the service for a second opinion on that region alone.
import { drawnAt, canvasBlob, dropCanvas } from '../base/canvas.js';

const ZONE_MIN = 0.35; // of the picture's shorter side
const ZONE_GROW = 2.4; // times the zone's longer side
const ZONE_MAX_PX = 1536;
const ZONE_QUALITY = 0.95;

// The square around a zone of a W × H picture: its side and corner in pixels,
// kept inside the picture, and the side it is encoded at.
export function zoneSquare(W, H, zone) {
  const S = Math.min(W, H);
  const side = Math.round(Math.min(S, Math.max(ZONE_MIN * S, ZONE_GROW * Math.max(zone.w * W, zone.h * H))));
  const cx = (zone.x + zone.w / 2) * W;
  const cy = (zone.y + zone.h / 2) * H;
  return {
    left: Math.round(Math.min(W - side, Math.max(0, cx - side / 2))),
    top: Math.round(Math.min(H - side, Math.max(0, cy - side / 2))),
    side,
    out: Math.min(side, ZONE_MAX_PX),
  };
}

// JPEG of the square around the zone, for a second opinion on that region alone.
export async function zoneBlob(image, zone) {
  const { left, top, side, out } = zoneSquare(image.width, image.height, zone);
  const c = drawnAt(image, left, top, side, side, out, out);
  try {
    return await canvasBlob(c, 'image/jpeg', ZONE_QUALITY);
  } finally {
    dropCanvas(c);
  }
}
