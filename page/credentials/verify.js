// Verification of a file's Content Credentials, on this computer only: the active
// manifest's COSE claim signature, the hashes that bind the claim to its assertions,
// the hard binding to the file's bytes, the signing time from an RFC 3161 time-stamp,
// and the signer's chain against the trust list. The outcome is the C2PA check; its
// status keeps three things apart: "invalid" (the credentials were tampered with),
// "altered" (the file changed after signing), "unknown" (sound, but the signer is not
// vouched for). Never throws.
import { isBytes, isDict, cborBstr } from './cbor.js';
import { decodeBox } from './jumbf.js';
import { coseParts, signerLabel } from './cose.js';
import { findStore } from './manifest.js';
import { claimFacts, lastBox, lastBoxNode, strayParts } from './signed.js';
import { parseCert } from './x509.js';
import { COSE_ALGS, verifyRaw, digestOf, hashName, sameBytes } from './crypto.js';
import { readTst, tstSigner } from './timestamp.js';
import { trustData, loadTrust, checkSigner, stampTrusted } from './trust.js';
import { concatBytes } from '../evidence/bytes.js';
import { hardBinding } from './binding.js';
import { fileSource } from './digest.js';

export { keptRanges } from './binding.js';
export { keptDigest } from './digest.js';

const REF_LISTS = ['assertions', 'created_assertions', 'gathered_assertions'];
const ASSERTIONS_PATH = 'c2pa.assertions/';
const SIG1 = Uint8Array.of(132, 106, ...Array.from('Signature1', (c) => c.charCodeAt(0)));
const COUNTER = Uint8Array.of(132, 96 + 16, ...Array.from('CounterSignature', (c) => c.charCodeAt(0)));
const EMPTY_BSTR = Uint8Array.of(64);

export const initialCheck = () => ({
  checked: false,
  status: 'unchecked',
  sig: 'none',
  alg: '',
  claim: 'none',
  claimBad: [],
  bind: 'none',
  bindWhy: '',
  trust: null,
  signedAt: null,
  timeFrom: 'now',
  manifests: 0,
  signer: null,
  facts: null,
  step: -1,
  tst: 'none',
  stray: [],
});

const hasClaim = (node) => node.children.some((c) => c.label.startsWith('c2pa.claim'));

// [context, protected header, empty external data, payload] as COSE signs it.
const sigStructure = (context, protectedBytes, payload) =>
  concatBytes([context, cborBstr(protectedBytes), EMPTY_BSTR, cborBstr(payload)]);

async function claimSignature(subtle, cose, payload) {
  const alg = COSE_ALGS[String(cose.alg)];
  const leaf = cose.chain.length ? parseCert(cose.chain[0]) : null;
  if (!alg || !leaf) return 'unsupported';
  let spec = alg;
  if (alg.kind === 'ecdsa') {
    // Raw r‖s has exactly twice the coordinate size; anything else starting 0x30 is DER.
    const isDer = cose.sig.length !== 2 * alg.size && cose.sig[0] === 48;
    spec = { ...alg, der: isDer };
  }
  const ok = await verifyRaw(subtle, leaf.spki, spec, sigStructure(SIG1, cose.protectedBytes, payload), cose.sig);
  return ok === true ? 'ok' : ok === false ? 'bad' : 'unsupported';
}

// The label a hashed reference points at: what follows the last "c2pa.assertions/".
function refLabel(url) {
  const text = typeof url === 'string' ? url : '';
  const at = text.lastIndexOf(ASSERTIONS_PATH);
  return at < 0 ? text : text.slice(at + ASSERTIONS_PATH.length);
}

// Checks the claim's hashed references; `read` receives the assertion nodes the claim
// speaks for (reduced to the one box a legacy hash covers).
async function assertionHashes(subtle, run, claim, store, check, read = []) {
  const dflt = hashName(claim.alg ?? 'sha256');
  const refs = REF_LISTS.flatMap((k) => (Array.isArray(claim[k]) ? claim[k] : [])).filter(
    (r) => r !== null && typeof r === 'object',
  );
  const nodes = store?.children ?? [];
  const referenced = new Set();
  for (const ref of refs) {
    const label = refLabel(ref.url);
    const name = label || '?';
    const node = nodes.find((n) => n.label === label);
    const hash = ref.hash;
    const alg = ref.alg != null ? hashName(ref.alg) : dflt;
    if (!node || !alg || !isBytes(hash)) {
      check.claimBad.push(name);
      continue;
    }
    referenced.add(node);
    if (sameBytes(await digestOf(subtle, alg, run.subarray(node.s, node.e)), hash)) {
      read.push(node);
      continue;
    }
    const last = lastBox(run, node);
    if (last && sameBytes(await digestOf(subtle, alg, run.subarray(last.s, last.e)), hash)) {
      read.push(lastBoxNode(run, node, last));
      continue;
    }
    read.push(node); // what a tampered claim says, for the reports of forgery
    check.claimBad.push(name);
  }
  for (const node of nodes) if (!referenced.has(node)) check.claimBad.push(`${node.label} (non signée)`);
  return check.claimBad.length || !refs.length ? 'bad' : 'ok';
}

// Whether a token's imprint covers this signature (over its payload, or over the
// signature itself), with its facts.
async function covers(subtle, token, cose, payload) {
  const facts = readTst(token);
  if (!facts || facts.time === null || !facts.alg || !facts.imprint) return null;
  for (const body of [payload, cborBstr(cose.sig)]) {
    const digest = await digestOf(subtle, facts.alg, sigStructure(COUNTER, cose.protectedBytes, body));
    if (sameBytes(digest, facts.imprint)) return facts;
  }
  return null;
}

// The time-stamp of this signature: {time, trusted} of the first token that covers it and
// whose own signature verifies, preferring one whose authority the list trusts; null
// when none does. storeOf() gives the trust store, loaded only when a token needs it.
async function stampedTime(subtle, cose, payload, storeOf) {
  let untrusted = null;
  for (const token of cose.tsts ?? []) {
    const facts = await covers(subtle, token, cose, payload);
    const signer = facts && (await tstSigner(subtle, token));
    if (!signer) continue;
    if (await stampTrusted(subtle, signer.cert, signer.certs, facts.time, await storeOf())) {
      return { time: facts.time, trusted: true };
    }
    untrusted ??= { time: facts.time, trusted: false };
  }
  return untrusted;
}

// "valid" needs a binding that was re-computed: a trusted signature over credentials
// that nobody tied to these bytes says nothing about this file.
function statusOf(check) {
  if (check.sig === 'bad' || check.claim === 'bad') return 'invalid';
  if (check.sig !== 'ok' || check.claim !== 'ok') return 'unchecked';
  if (check.bind === 'bad') return 'altered';
  if (!check.trust?.ok) return 'unknown';
  return check.bind === 'ok' ? 'valid' : 'unchecked';
}

async function verifyManifest(subtle, runs, run, active, source, carrier, options, check) {
  const claimNode = active.children.find((c) => c.label.startsWith('c2pa.claim'));
  const sigNode = active.children.find((c) => c.label === 'c2pa.signature');
  const store = active.children.find((c) => c.label === 'c2pa.assertions');
  const claimEntry = claimNode?.data.find((d) => d.type === 'cbor');
  const claim = claimEntry ? decodeBox(claimEntry) : null;
  const cose = sigNode ? coseParts(sigNode) : null;
  if (!(isDict(claim) || Array.isArray(claim)) || !cose) return;

  check.alg = COSE_ALGS[String(cose.alg)]?.name ?? '';
  if (cose.chain.length) check.signer = signerLabel(cose.chain[0]);
  // The claim read is the claim signed: an embedded payload must be the claim box's very
  // bytes, or the signature vouches for some other claim than the one shown.
  const payload = claimEntry.bytes;
  const foreign = cose.payload !== null && !sameBytes(cose.payload, payload);
  check.sig = foreign ? 'bad' : await claimSignature(subtle, cose, payload);

  const claimDict = isDict(claim) ? claim : {};
  const read = [];
  check.claim = await assertionHashes(subtle, run, claimDict, store, check, read);
  check.facts = claimFacts(claimDict, read, check.step + 1);
  check.stray = strayParts(runs, active);
  check.claimBad.push(...check.stray);
  if (check.claimBad.length) check.claim = 'bad';
  await hardBinding(subtle, store, hashName(claimDict.alg ?? 'sha256'), source, carrier, check);

  // A time-stamp whose authority is not trusted does not move the signing time.
  let time = typeof options.now === 'number' ? options.now : Date.now();
  const storeOf = async () => loadTrust(options.trust ?? (await trustData()));
  const stamped = await stampedTime(subtle, cose, payload, storeOf);
  if (stamped?.trusted) [time, check.signedAt, check.timeFrom] = [stamped.time, stamped.time, 'tst'];
  check.tst = stamped ? (stamped.trusted ? 'ok' : 'untrusted') : 'none';

  if (check.sig === 'ok') check.trust = await checkSigner(subtle, cose.chain, time, await storeOf());
}

// The C2PA check of a provenance record. fileBytes: the whole file, or null (a video),
// or only its head (a very large image); fileSize: the file's size in bytes.
// options: {subtle, trust, now} overrides, and read(at, length) → bytes of that range of
// the file (a promise or not), through which the binding of a file not whole in memory
// is re-computed piece by piece, and stream(start, end) → a readable stream of that range,
// used for the long ranges.
export async function verifyC2pa(prov, fileBytes, fileSize, options = {}) {
  const check = initialCheck();
  try {
    const subtle = options.subtle ?? globalThis.crypto?.subtle;
    const runs = Array.isArray(prov?.jumbf) ? prov.jumbf : [];
    if (!subtle || !runs.length) return check;
    let run = null;
    let store = null;
    let carrier = [];
    for (const [k, r] of runs.entries()) {
      if (!(r instanceof Uint8Array)) continue;
      store = findStore(r);
      if (store) {
        run = r;
        carrier = Array.isArray(prov.jumbfAt?.[k]) ? prov.jumbfAt[k] : [];
        break;
      }
    }
    if (!store) return check;
    const withClaim = store.children.filter(hasClaim);
    check.manifests = withClaim.length;
    if (!withClaim.length) return check;
    check.checked = true;
    const active = withClaim[withClaim.length - 1];
    check.step = store.children.indexOf(active);
    const source = fileSource(fileSize, options.read, fileBytes, options.stream);
    await verifyManifest(subtle, runs, run, active, source, carrier, options, check);
    check.status = statusOf(check);
  } catch (e) {
    check.error = String(e?.message ?? e);
    check.status = 'unchecked';
  }
  return check;
}
