// Builders for Content Credentials test data: CBOR values, ISO/JUMBF boxes, DER
// elements, X.509 certificates signed with WebCrypto keys, and whole signed manifest
// stores inside a JPEG. Tests use them to make the precise case a fault needs (an
// expired leaf, a broken chain, an overlapping exclusion) beside the real files.
const { subtle } = globalThis.crypto;

export const ascii = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0) & 255);
export const utf8Bytes = (s) => new TextEncoder().encode(s);
export const cat = (...parts) => {
  const list = parts.map((p) => (typeof p === 'string' ? ascii(p) : p instanceof Uint8Array ? p : Uint8Array.from(p)));
  const out = new Uint8Array(list.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of list) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
export const be32 = (n) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];

// ---- CBOR

export class Tag {
  constructor(tag, value) {
    this.tag = tag;
    this.value = value;
  }
}

function head(major, n) {
  const m = major << 5;
  if (n < 24) return [m | n];
  if (n < 256) return [m | 24, n];
  if (n < 65536) return [m | 25, n >> 8, n & 255];
  if (n < 4294967296) return [m | 26, ...be32(n)];
  return [m | 27, ...be32(Math.floor(n / 4294967296)), ...be32(n >>> 0)];
}

// Integers, texts, byte arrays, lists, plain objects (text keys), Maps (any keys),
// Tag, null, booleans and floats (as doubles).
export function cbor(v) {
  if (v === null || v === undefined) return Uint8Array.of(0xf6);
  if (v === false) return Uint8Array.of(0xf4);
  if (v === true) return Uint8Array.of(0xf5);
  if (typeof v === 'number') {
    if (!Number.isInteger(v)) {
      const b = new Uint8Array(9);
      b[0] = 0xfb;
      new DataView(b.buffer).setFloat64(1, v);
      return b;
    }
    return Uint8Array.from(v >= 0 ? head(0, v) : head(1, -1 - v));
  }
  if (typeof v === 'string') {
    const b = utf8Bytes(v);
    return cat(head(3, b.length), b);
  }
  if (v instanceof Uint8Array) return cat(head(2, v.length), v);
  if (Array.isArray(v)) return cat(head(4, v.length), ...v.map(cbor));
  if (v instanceof Tag) return cat(head(6, v.tag), cbor(v.value));
  const entries = v instanceof Map ? [...v.entries()] : Object.entries(v);
  return cat(head(5, entries.length), ...entries.flatMap(([k, x]) => [cbor(k), cbor(x)]));
}

// ---- boxes and JUMBF

export const box = (type, ...payload) => {
  const body = cat(...payload);
  return cat(be32(8 + body.length), type, body);
};

// A description box: content type (16 bytes), toggles (label present: 0x03), label.
export const jumd = (label, toggles = 0x03) => box('jumd', new Uint8Array(16), [toggles], label, [0]);
export const superbox = (label, ...children) => box('jumb', jumd(label), ...children);
export const cborBox = (value) => box('cbor', value instanceof Uint8Array ? value : cbor(value));
export const assertion = (label, value) => superbox(label, cborBox(value));
export const embedded = (label, mime, bytes) => superbox(label, box('bfdb', [0], mime, [0]), box('bidb', bytes));

// ---- DER

export function der(tag, ...parts) {
  const body = cat(...parts);
  const n = body.length;
  const len =
    n < 128 ? [n] : n < 256 ? [129, n] : n < 65536 ? [130, n >> 8, n & 255] : [131, n >> 16, (n >> 8) & 255, n & 255];
  return cat([tag], len, body);
}
export const seq = (...parts) => der(48, ...parts);
export const set = (...parts) => der(49, ...parts);
export function oid(text) {
  const arcs = text.split('.').map(Number);
  const out = [arcs[0] * 40 + arcs[1]];
  for (const arc of arcs.slice(2)) {
    const groups = [];
    let v = arc;
    do {
      groups.unshift(v & 127);
      v = Math.floor(v / 128);
    } while (v > 0);
    out.push(...groups.map((g, i) => (i < groups.length - 1 ? g | 128 : g)));
  }
  return der(6, out);
}
export const int = (n) => der(2, n < 128 ? [n] : [n >> 8, n & 255]);
export const bool = (b) => der(1, [b ? 255 : 0]);
export const octets = (...parts) => der(4, ...parts);
export const bits = (...parts) => der(3, [0], ...parts);
export const utf8Str = (s) => der(12, utf8Bytes(s));
export const printable = (s) => der(19, ascii(s));
export const bmp = (s) =>
  der(
    30,
    Array.from(s).flatMap((c) => [c.charCodeAt(0) >> 8, c.charCodeAt(0) & 255]),
  );
export const ctx = (n, ...parts) => der(160 + n, ...parts);

const ATTR = { CN: '2.5.4.3', O: '2.5.4.10', OU: '2.5.4.11', C: '2.5.4.6' };
// An X.501 Name from {CN, O, OU, C} (UTF8String; C as PrintableString).
export const name = (fields) =>
  seq(...Object.entries(fields).map(([k, v]) => set(seq(oid(ATTR[k]), k === 'C' ? printable(v) : utf8Str(v)))));

const two = (n) => String(n).padStart(2, '0');
function timeDer(ms) {
  const d = new Date(ms);
  const body = `${two(d.getUTCMonth() + 1)}${two(d.getUTCDate())}${two(d.getUTCHours())}${two(d.getUTCMinutes())}${two(d.getUTCSeconds())}Z`;
  const y = d.getUTCFullYear();
  return y >= 1950 && y < 2050 ? der(23, ascii(two(y % 100) + body)) : der(24, ascii(String(y) + body));
}

export const EKU = {
  emailProtection: '1.3.6.1.5.5.7.3.4',
  timeStamping: '1.3.6.1.5.5.7.3.8',
  c2paClaimSigning: '1.3.6.1.4.1.62558.2.1',
  serverAuth: '1.3.6.1.5.5.7.3.1',
};

const ext = (id, value) => seq(oid(id), octets(value));

// ---- keys and certificates

const ALGS = {
  P256: {
    gen: { name: 'ECDSA', namedCurve: 'P-256' },
    sign: { name: 'ECDSA', hash: 'SHA-256' },
    sigOid: '1.2.840.10045.4.3.2',
  },
  P384: {
    gen: { name: 'ECDSA', namedCurve: 'P-384' },
    sign: { name: 'ECDSA', hash: 'SHA-384' },
    sigOid: '1.2.840.10045.4.3.3',
  },
  RSA: {
    gen: { name: 'RSASSA-PKCS1-v1_5', modulusLength: 2048, publicExponent: Uint8Array.of(1, 0, 1), hash: 'SHA-256' },
    sign: { name: 'RSASSA-PKCS1-v1_5' },
    sigOid: '1.2.840.113549.1.1.11',
    params: true,
  },
  PSS: {
    gen: { name: 'RSA-PSS', modulusLength: 2048, publicExponent: Uint8Array.of(1, 0, 1), hash: 'SHA-256' },
    sign: { name: 'RSA-PSS', saltLength: 32 },
  },
  Ed25519: { gen: { name: 'Ed25519' }, sign: { name: 'Ed25519' }, sigOid: '1.3.101.112' },
};

export async function newKey(kind = 'P256') {
  const a = ALGS[kind];
  const pair = await subtle.generateKey(a.gen, true, ['sign', 'verify']);
  return { kind, pair, spki: new Uint8Array(await subtle.exportKey('spki', pair.publicKey)) };
}

// Raw signature bytes with a key (ECDSA: r‖s as WebCrypto gives it).
export async function signWith(key, data) {
  return new Uint8Array(await subtle.sign(ALGS[key.kind].sign, key.pair.privateKey, data));
}

// r‖s to the DER SEQUENCE of two INTEGERs.
export function ecdsaToDer(raw) {
  const half = raw.length / 2;
  const integer = (b) => {
    let i = 0;
    while (i < b.length - 1 && b[i] === 0) i++;
    const t = b.subarray(i);
    return der(2, t[0] & 128 ? [0] : [], t);
  };
  return seq(integer(raw.subarray(0, half)), integer(raw.subarray(half)));
}

const PSS_ALG = seq(
  oid('1.2.840.113549.1.1.10'),
  seq(
    ctx(0, seq(oid('2.16.840.1.101.3.4.2.1'))),
    ctx(1, seq(oid('1.2.840.113549.1.1.8'), seq(oid('2.16.840.1.101.3.4.2.1')))),
    ctx(2, int(32)),
  ),
);

function sigAlgOf(key) {
  if (key.kind === 'PSS') return PSS_ALG;
  const a = ALGS[key.kind];
  return a.params ? seq(oid(a.sigOid), der(5)) : seq(oid(a.sigOid));
}

let serialSeq = 1;

// A DER certificate. opts: subject, issuer (names), key (its public key), signer (the
// issuing key), notBefore/notAfter (ms), ca (basicConstraints cA; undefined: none),
// keyUsage (first usage byte; undefined: none), ekus (list; undefined: none),
// sigAlg (override of the signature AlgorithmIdentifier DER).
export async function makeCert({
  subject,
  issuer = subject,
  key,
  signer = key,
  notBefore = Date.UTC(2020, 0, 1),
  notAfter = Date.UTC(2040, 0, 1),
  ca,
  keyUsage,
  ekus,
  sigAlg,
}) {
  const exts = [];
  if (ca !== undefined) exts.push(ext('2.5.29.19', ca ? seq(bool(true)) : seq()));
  if (keyUsage !== undefined) exts.push(ext('2.5.29.15', der(3, [0, keyUsage])));
  if (ekus !== undefined) exts.push(ext('2.5.29.37', seq(...ekus.map(oid))));
  const alg = sigAlg ?? sigAlgOf(signer);
  const tbs = seq(
    ctx(0, int(2)),
    int(serialSeq++),
    alg,
    name(issuer),
    seq(timeDer(notBefore), timeDer(notAfter)),
    name(subject),
    key.spki,
    ...(exts.length ? [ctx(3, seq(...exts))] : []),
  );
  let sig = await signWith(signer, tbs);
  if (signer.kind === 'P256' || signer.kind === 'P384') sig = ecdsaToDer(sig);
  return seq(tbs, alg, bits(sig));
}

// Root → intermediate → leaf, all ECDSA P-256 unless kinds say otherwise. Options
// change one certificate at a time: leaf (extra makeCert options of the leaf), mid, root.
export async function makeChain({ leaf = {}, mid = {}, root = {}, leafKind = 'P256' } = {}) {
  const rootKey = await newKey('P256');
  const midKey = await newKey('P256');
  const leafKey = await newKey(leafKind);
  const rootName = { CN: 'Racine de test', O: 'Essai' };
  const midName = { CN: 'Intermédiaire de test', O: 'Essai' };
  const rootCert = await makeCert({ subject: rootName, key: rootKey, ca: true, keyUsage: 0x06, ...root });
  const midCert = await makeCert({
    subject: midName,
    issuer: rootName,
    key: midKey,
    signer: rootKey,
    ca: true,
    keyUsage: 0x06,
    ...mid,
  });
  const leafCert = await makeCert({
    subject: { CN: 'Signataire', O: 'Studio Test' },
    issuer: midName,
    key: leafKey,
    signer: midKey,
    ca: false,
    keyUsage: 0x80,
    ekus: [EKU.c2paClaimSigning],
    ...leaf,
  });
  return { rootKey, midKey, leafKey, rootCert, midCert, leafCert, chain: [leafCert, midCert] };
}

export const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// A trust list object of the built-in list's shape.
export const trustList = ({
  anchors = [],
  allowed = [],
  ekus = [EKU.c2paClaimSigning, EKU.emailProtection],
  tsa = [],
} = {}) => ({
  info: {},
  ekus,
  anchors: anchors.map(([entity, list, cert]) => [entity, list, b64(cert)]),
  allowed,
  tsa: tsa.map(([entity, cert]) => [entity, b64(cert)]),
});

export async function sha256(bytes) {
  return new Uint8Array(await subtle.digest('SHA-256', bytes));
}
export const hex = (bytes) => Buffer.from(bytes).toString('hex');

// ---- signed manifest stores

const SIGNATURE1 = 'Signature1';
const COUNTER_SIGNATURE = 'CounterSignature';
const ASSERTION_URL = (label) => `self#jumbf=c2pa.assertions/${label}`;
const SHA256_ALG = () => seq(oid('2.16.840.1.101.3.4.2.1'));

// The COSE structure a signature or a countersignature covers.
export const coseToBeSigned = (context, protectedBytes, payload) =>
  cbor([context, protectedBytes, new Uint8Array(0), payload]);

// An RFC 3161 time-stamp token over `imprint` (SHA-256), signed by tsa {key, cert}.
// opts.breakSignature flips a bit of the authority's signature.
export async function timeStampToken({ imprint, time, tsa, breakSignature = false }) {
  const d = new Date(time);
  const gen = `${d.getUTCFullYear()}${two(d.getUTCMonth() + 1)}${two(d.getUTCDate())}${two(d.getUTCHours())}${two(d.getUTCMinutes())}${two(d.getUTCSeconds())}Z`;
  const tstInfo = seq(int(1), oid('1.2.3.4'), seq(SHA256_ALG(), octets(imprint)), int(7), der(24, ascii(gen)));
  const attrs = [
    seq(oid('1.2.840.113549.1.9.3'), set(oid('1.2.840.113549.1.9.16.1.4'))),
    seq(oid('1.2.840.113549.1.9.4'), set(octets(await sha256(tstInfo)))),
  ];
  // A DER signature of one fixed length, so that files built around tokens keep their size.
  let sig;
  do sig = ecdsaToDer(await signWith(tsa.key, set(...attrs)));
  while (sig.length !== 70);
  if (breakSignature) sig[sig.length - 1] ^= 1;
  const signerInfo = seq(
    int(1),
    seq(name({ CN: 'Horodatage' }), int(1)),
    SHA256_ALG(),
    ctx(0, ...attrs),
    seq(oid('1.2.840.10045.4.3.2')),
    octets(sig),
  );
  const signedData = seq(
    int(3),
    set(SHA256_ALG()),
    seq(oid('1.2.840.113549.1.9.16.1.4'), ctx(0, octets(tstInfo))),
    ctx(0, tsa.cert),
    set(signerInfo),
  );
  return seq(oid('1.2.840.113549.1.7.2'), ctx(0, signedData));
}

// A time-stamping authority: its key and certificate (time-stamping EKU); opts change
// the certificate (its validity).
export async function newTsa(opts = {}) {
  const key = await newKey('P256');
  const cert = await makeCert({ subject: { CN: 'Horodatage', O: 'Essai' }, key, ekus: [EKU.timeStamping], ...opts });
  return { key, cert };
}

export function app11(jumbf) {
  const payload = cat('JP', [0, 1], be32(1), jumbf);
  return cat([0xff, 0xeb], [(payload.length + 2) >> 8, (payload.length + 2) & 255], payload);
}

const IMAGE_BODY = cat([0xff, 0xdb, 0, 4, 0, 0], [0xff, 0xda, 0, 2], new Uint8Array(64).fill(0x55), [0xff, 0xd9]);

// A JPEG carrying one signed manifest. Options:
//   signer {key, chain}        the claim signer (leaf key, DER chain leaf first)
//   alg                        COSE algorithm (-7 ES256, -37 PS256, -8 Ed25519…)
//   sigForm                    "raw" (default) or "der" for ECDSA
//   assertions                 [[label, value]] besides the data hash
//   unreferenced               [[label, value]] added to the store but not to the claim
//   claim(claim)               edits the claim before signing (may be async)
//   sign(bytes)                replaces the signing of the claim (returns the signature)
//   exclusions(jpegLength)     replaces the data hash's exclusions
//   dataHash false             no data-hash assertion; or a label such as "c2pa.hash.bmff.v2"
//   tst {tsa, time, v2, breakSignature, junkFirst}  a time-stamp token in sigTst (or sigTst2,
//                              after a malformed sigTst with junkFirst)
//   extraManifests, trailing   superboxes placed before / after the signed manifest
//   afterSign(jpeg)            edits the finished file (tampering)
//   hashOf(body)               the data hash's value (a forger's own), from SOI + image body
export async function signedJpeg(opts) {
  const { signer, alg = -7, sigForm = 'raw', assertions = [], unreferenced = [], dataHash = 'c2pa.hash.data' } = opts;
  let exclusionLength = 0;
  let jpeg = null;
  for (let pass = 0; pass < 4; pass++) {
    const list = [...assertions];
    let hashValue = null;
    if (dataHash) {
      hashValue = { alg: 'sha256', hash: new Uint8Array(32), exclusions: [{ start: 2, length: exclusionLength }] };
      list.push([dataHash, hashValue]);
    }
    // The data hash covers the file without its credentials, so it can be known
    // before the credentials are: the file is SOI followed by the image body.
    if (hashValue) {
      const bodyOnly = cat([0xff, 0xd8], IMAGE_BODY);
      hashValue.hash = opts.hashOf ? await opts.hashOf(bodyOnly) : await sha256(bodyOnly);
      if (opts.exclusions) hashValue.exclusions = opts.exclusions(exclusionLength + 2 + IMAGE_BODY.length);
    }
    const boxes = list.map(([label, value]) => [label, assertion(label, value)]);
    const refs = [];
    for (const [label, b] of boxes) refs.push({ url: ASSERTION_URL(label), hash: await sha256(b.subarray(8)) });
    let claim = { claim_generator: 'Essai/1.0', 'dc:title': 'essai.jpg', alg: 'sha256', assertions: refs };
    if (opts.claim) claim = await opts.claim(claim);
    const claimBytes = cbor(claim);
    const protectedBytes = cbor(new Map([[1, alg]]));
    const toSign = coseToBeSigned(SIGNATURE1, protectedBytes, claimBytes);
    let sig = opts.sign ? await opts.sign(toSign) : await signWith(signer.key, toSign);
    if (sigForm === 'der') sig = ecdsaToDer(sig);
    const unprotected = new Map([[33, signer.chain]]);
    if (opts.tst) {
      const body = opts.tst.v2 ? cborBstrOf(sig) : claimBytes;
      const imprint = await sha256(coseToBeSigned(COUNTER_SIGNATURE, protectedBytes, body));
      const token = await timeStampToken({ imprint, ...opts.tst });
      // A malformed token may sit in sigTst beside a sound one in sigTst2.
      if (opts.tst.v2 && opts.tst.junkFirst) unprotected.set('sigTst', { tstTokens: [{ val: Uint8Array.of(48, 0) }] });
      unprotected.set(opts.tst.v2 ? 'sigTst2' : 'sigTst', { tstTokens: [{ val: token }] });
    }
    const cose = cbor(new Tag(18, [protectedBytes, unprotected, null, sig]));
    const manifest = superbox(
      'urn:uuid:essai',
      superbox('c2pa.assertions', ...boxes.map(([, b]) => b), ...unreferenced.map(([l, v]) => assertion(l, v))),
      superbox('c2pa.claim.v2', cborBox(claimBytes)),
      superbox('c2pa.signature', cborBox(cose)),
    );
    const segment = app11(superbox('c2pa', ...(opts.extraManifests ?? []), manifest, ...(opts.trailing ?? [])));
    jpeg = cat([0xff, 0xd8], segment, IMAGE_BODY);
    if (segment.length === exclusionLength) break;
    exclusionLength = segment.length;
  }
  return opts.afterSign ? opts.afterSign(jpeg) : jpeg;
}

const cborBstrOf = (bytes) => cbor(bytes);
