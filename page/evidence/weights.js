// Every producer's weight, in log-odds towards AI (positive points to AI, negative
// to a real capture, 0 is neutral): one entry per producer, the alternatives of a
// producer under its own names. Every signal's weight is read from here, so the
// whole scale can be read and compared in one place.
export const WEIGHTS = Object.freeze({
  // file name rule: a rule specific to one generator, or a looser one
  name: { specific: 2.2, other: 1.2 },
  // EXIF camera data
  exif: { complete: -1.5, noMakerNote: -0.8, partial: -0.5 },
  software: 0, // EXIF software tag
  // declared AI origin; forged: only the credentials declare it and their signature is invalid;
  // unverified: only credentials outside the verified claim say it (a mention, not evidence)
  declAi: { declared: 4, forged: 2.5, unverified: 1.2 },
  declAiMix: { declared: 2.5, forged: 1.5, unverified: 0.8 }, // declared AI composite
  // declared real capture
  declCamera: {
    sealed: -3, // verified, bound to the file, one manifest: a capture untouched since
    resigned: -1.5, // verified capture, then edited by tools that signed their changes
    forged: 0,
    altered: -0.3,
    untrusted: -0.6,
    claimed: -1, // a plain claim, which anyone can copy or invent
    unverified: 0, // said only outside the verified claim
  },
  declOther: 0, // declared synthetic, edited or other origin
  iptcAi: 3, // IPTC AI system or prompt property
  c2pa: 0, // credentials present
  // generator tool named in metadata or found as generation settings
  tool: { named: 4, forged: 2.5 },
  marker: 4, // AI marker in raw text
  editMarker: 2.5, // AI edit marker
  aiApp: { retouches: 2.5, offers: 0.2 }, // AI retouching application, or software merely offering AI tools
  mention: 1.2, // tool name merely mentioned
  mobile: -1, // mobile-device video keys
  noExif: 0, // no camera data
  smooth: 0.4, // smooth pixels, times the statistic's factor
  grain: -0.3, // natural sensor noise, times the statistic's factor
  dimensions: 0.3, // generator-like dimensions
  watermark: { complete: 4, partial: 1.5 }, // invisible watermark
  thumb: { other: 1, edited: 0.6, note: 0 }, // hidden EXIF thumbnail
  c2paBefore: 0, // the credentials' starting image
  framesDisagree: 0,
  linkDeclared: 1.2, // AI declared in a link's title or author
  linkTool: 0.4, // video tool named in a link's title
  service: { ai: 2, real: -2, unsure: 0 }, // service score
  zone: { ai: 2, note: 0 }, // modified zone scored alone
  deepfake: { ai: 1.5, none: 0 }, // deepfake score
  thumbVsFrames: 0, // an online video's thumbnail against its frames
  conflict: 0, // the explanation of a conflict
});
