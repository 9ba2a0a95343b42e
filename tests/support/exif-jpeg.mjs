// Builds JPEG heads with an EXIF block shaped as a test needs: IFD0 with an
// orientation, IFD1 pointing at a thumbnail placed inside the EXIF segment or
// right after it (as writers of oversized blocks do), either byte order.
//
//   exifJpeg({ thumb, orientation, le, ifd1, after, tail, before })
//     thumb        the thumbnail bytes (a JPEG, or anything)
//     orientation  IFD0 tag 274 (default none); an array writes the tag once per value
//     le           little-endian TIFF (default true)
//     ifd1         false: IFD0 has no next directory
//     after        true: the thumbnail follows the segment instead of lying in it
//     before       segments (Buffers) placed between SOI and the EXIF segment
//     tail         bytes appended at the end (default: EOI)
export function exifJpeg({
  thumb = Buffer.from([255, 216, 255, 217]),
  orientation,
  le = true,
  ifd1 = true,
  after = false,
  before = [],
  tail = Buffer.from([255, 217]),
} = {}) {
  const w16 = (v) => {
    const b = Buffer.alloc(2);
    if (le) b.writeUInt16LE(v);
    else b.writeUInt16BE(v);
    return b;
  };
  const w32 = (v) => {
    const b = Buffer.alloc(4);
    if (le) b.writeUInt32LE(v);
    else b.writeUInt32BE(v);
    return b;
  };
  const entry = (tag, type, value) =>
    Buffer.concat([
      w16(tag),
      w16(type),
      w32(1),
      type === 3 ? Buffer.concat([w16(value), Buffer.alloc(2)]) : w32(value),
    ]);
  const orients = orientation === undefined ? [] : [orientation].flat();
  const ifd0Entries = orients.map((o) => entry(274, 3, o));
  const ifd0At = 8;
  const ifd1At = ifd0At + 2 + ifd0Entries.length * 12 + 4;
  const ifd1Size = 2 + 2 * 12 + 4;
  const tiffLen = ifd1At + (ifd1 ? ifd1Size : 0);
  const thumbAt = tiffLen; // relative to the TIFF header: right after the directories
  const ifd0 = Buffer.concat([w16(ifd0Entries.length), ...ifd0Entries, w32(ifd1 ? ifd1At : 0)]);
  const dir1 = ifd1
    ? Buffer.concat([w16(2), entry(513, 4, thumbAt), entry(514, 4, thumb.length), w32(0)])
    : Buffer.alloc(0);
  const tiff = Buffer.concat([Buffer.from(le ? 'II' : 'MM'), w16(42), w32(ifd0At), ifd0, dir1]);
  const payload = Buffer.concat([Buffer.from('Exif\0\0'), tiff, after ? Buffer.alloc(0) : thumb]);
  const seg = Buffer.concat([
    Buffer.from([255, 225]),
    Buffer.from([(payload.length + 2) >> 8, (payload.length + 2) & 255]),
    payload,
  ]);
  return Buffer.concat([Buffer.from([255, 216]), ...before, seg, after ? thumb : Buffer.alloc(0), tail]);
}

// A valid JPEG padded to exactly `size` bytes with comment segments after its SOI.
export function paddedJpeg(jpeg, size) {
  const parts = [jpeg.subarray(0, 2)];
  let missing = size - jpeg.length;
  while (missing > 0) {
    const len = Math.min(65535, missing - 2);
    if (len < 2) throw new Error('cannot pad by ' + missing);
    // Leave room for one more segment when the rest would be too small for one.
    const take = missing - (len + 2) > 0 && missing - (len + 2) < 4 ? len - 4 : len;
    parts.push(Buffer.from([255, 254, take >> 8, take & 255]), Buffer.alloc(take - 2, 32));
    missing -= take + 2;
  }
  parts.push(jpeg.subarray(2));
  return Buffer.concat(parts);
}
