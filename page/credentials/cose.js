// COSE_Sign1 (RFC 9052) as C2PA signs claims with it: [protected header (bstr),
// unprotected header (map), payload (bstr or nil when detached), signature (bstr)],
// with or without tag 18. The certificate chain sits under x5chain (label 33), the
// RFC 3161 time-stamp under sigTst / sigTst2 {tstTokens: [{val}]}.
import { cborParse, isBytes, isDict, isTag } from './cbor.js';
import { decodeBox } from './jumbf.js';
import { certNames } from './der.js';

const X5CHAIN = ['33', 'x5chain'];
const TST_KEYS = ['sigTst', 'sigTst2'];

const untag = (v) => (isTag(v) ? v.value : v);

function decodeHeader(bytes) {
  if (!isBytes(bytes) || !bytes.length) return null;
  try {
    const v = cborParse(bytes).item();
    return isDict(v) ? v : null;
  } catch {
    return null; // an unreadable protected header holds nothing we can use
  }
}

const chainIn = (header) => (isDict(header) ? X5CHAIN.map((k) => header[k]).find((v) => v != null) : undefined);

const NAME_MAX = 64; // characters kept of one name

// Control and format characters (bidirectional marks and overrides, invisible joiners)
// and the guillemets the page quotes names with: a certificate's name is the forger's
// text and must not reorder the sentence around it, nor close its quotes and speak as
// the page.
const UNSAFE_RE = /[\p{Cc}\p{Cf}«»]/gu;

// A name from a certificate as the page may show it: unsafe characters dropped, runs of
// white space made one space, at most NAME_MAX characters (then "…").
export function safeName(text) {
  const clean = String(text).replace(/\s+/g, ' ').replace(UNSAFE_RE, '').replace(/ {2,}/g, ' ').trim();
  const chars = Array.from(clean);
  return chars.length > NAME_MAX
    ? `${chars
        .slice(0, NAME_MAX - 1)
        .join('')
        .trimEnd()}…`
    : clean;
}

// "Organisation — Common name" of a certificate's subject, made safe, duplicates and
// empties dropped; null when nothing is left or the certificate does not read.
export function signerLabel(certBytes) {
  const names = certNames(certBytes);
  if (!names) return null;
  const parts = [];
  for (const v of [names.subject.O, names.subject.CN]) {
    const t = typeof v === 'string' ? safeName(v) : '';
    if (t && !parts.includes(t)) parts.push(t);
  }
  return parts.length ? parts.join(' — ') : null;
}

// The signer label of a signature content entry, or null.
export function coseSigner(entry) {
  const sign1 = untag(decodeBox(entry));
  if (!Array.isArray(sign1) || sign1.length < 4) return null;
  // The signed (protected) chain first: the unprotected header is anyone's to extend.
  let chain = chainIn(decodeHeader(sign1[0]));
  if (chain == null) chain = chainIn(sign1[1]);
  const leaf = Array.isArray(chain) ? chain[0] : chain;
  return isBytes(leaf) ? signerLabel(leaf) : null;
}

const MAX_TOKENS = 4;

// The time-stamp tokens of an unprotected header: those of sigTst, then of sigTst2. All
// are kept, so that a malformed or foreign token in one place (the header is unsigned)
// cannot hide a sound one in the other.
function tstTokens(unprotected) {
  const out = [];
  for (const key of TST_KEYS) {
    const holder = unprotected[key];
    const tokens = isDict(holder) && Array.isArray(holder.tstTokens) ? holder.tstTokens : [];
    for (const t of tokens) if (out.length < MAX_TOKENS && isDict(t) && isBytes(t.val)) out.push(t.val);
  }
  return out;
}

// {protectedBytes, alg, payload, sig, chain, tst, tsts} of the first COSE_Sign1 among
// the signature node's content entries, or null (tst: the first of the tokens tsts).
export function coseParts(signatureNode) {
  for (const entry of signatureNode?.data ?? []) {
    const sign1 = untag(decodeBox(entry));
    if (!Array.isArray(sign1) || sign1.length < 4 || !isBytes(sign1[0]) || !isBytes(sign1[3])) continue;
    const prot = decodeHeader(sign1[0]) ?? Object.create(null);
    const unprot = isDict(sign1[1]) ? sign1[1] : Object.create(null);
    const found = [prot['33'], prot.x5chain, unprot['33'], unprot.x5chain].find((v) => v != null);
    const chain = (Array.isArray(found) ? found : found == null ? [] : [found]).filter(isBytes);
    const tsts = tstTokens(unprot);
    return {
      protectedBytes: sign1[0],
      alg: prot['1'],
      payload: isBytes(sign1[2]) ? sign1[2] : null,
      sig: sign1[3],
      chain,
      tst: tsts[0] ?? null,
      tsts,
    };
  }
  return null;
}
