// The C2PA summary of the JUMBF runs a file carries: what the manifest store declares
// (generators, software agents, actions, digital source types, signer, thumbnails,
// ingredients) and one step per manifest. Nothing is verified here and nothing throws:
// a run that fails part-way keeps what it had gathered.
import { latin1 } from '../evidence/bytes.js';
import { SOURCE_TYPE_RE } from '../evidence/vocabulary.js';
import { isDict, isTag, walkValue } from './cbor.js';
import { boxList, jumbNode, decodeBox } from './jumbf.js';
import { coseSigner } from './cose.js';

const TEXT_SCAN_BYTES = 4194304; // of each run, searched for presence and source types
const THUMB_MIN_BYTES = 100; // smaller "thumbnails" are placeholders
const STORE_LABEL = 'c2pa';
const SIGNATURE_LABEL = 'c2pa.signature';

export const emptySummary = () => ({
  present: false,
  parsed: false,
  manifests: 0,
  generators: [],
  agents: [],
  actions: [],
  sourceTypes: [],
  signer: null,
  thumbs: [],
  ingredients: [],
  steps: [],
  looseTypes: [],
  // Actions that declare a generated source: placed into the picture (a generative
  // fill) are counted; any other (created, edited) marks the picture as generated.
  aiPlaced: 0,
  aiMade: false,
});

const AI_TERM = 'trainedalgorithmicmedia';
const PLACED = /^c2pa\.placed(\.v\d+)?$/;
const MAX_ACTIONS = 10000; // one assertion's list, far beyond any real history

export const newStep = () => ({ gens: [], agents: [], actions: [], types: [], signer: null, title: '', when: '' });

// Adds a value's trimmed text unless it is empty or already there.
function addUnique(list, value) {
  const t = String(value ?? '').trim();
  if (t && !list.includes(t)) list.push(t);
}

// A string, or {name, version} as "name version"; anything else gives nothing.
function nameText(v) {
  if (typeof v === 'string') return v;
  if (isDict(v) && typeof v.name === 'string') {
    const version = v.version == null ? '' : String(v.version);
    return version ? `${v.name} ${version}` : v.name;
  }
  return '';
}

// The top-level "jumb" nodes labelled "c2pa" of a run (a file carries one).
export function findStores(run) {
  const out = [];
  for (const box of boxList(run, 0, run.length)) {
    if (box.type !== 'jumb') continue;
    const node = jumbNode(run, box, 0);
    if (node.label === STORE_LABEL) out.push(node);
  }
  return out;
}

// The first store of a run, or null.
export const findStore = (run) => findStores(run)[0] ?? null;

function readClaim(node, sum, step) {
  for (const entry of node.data) readClaimValue(decodeBox(entry), sum, step);
}

// Generators and title of one decoded claim.
export function readClaimValue(claim, sum, step) {
  if (!isDict(claim)) return;
  if (typeof claim.claim_generator === 'string') {
    addUnique(sum.generators, claim.claim_generator);
    addUnique(step.gens, claim.claim_generator);
  }
  const info = claim.claim_generator_info;
  if (info != null) {
    for (const el of Array.isArray(info) ? info : [info]) {
      addUnique(sum.generators, nameText(el));
      addUnique(step.gens, nameText(el));
    }
  }
  const title = typeof claim['dc:title'] === 'string' ? claim['dc:title'] : claim.title;
  if (typeof title === 'string') step.title = title;
}

// "http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia/" → its last segment.
function sourceTerm(v) {
  const bare = v.replace(/[/#]+$/, '');
  return bare.slice(bare.lastIndexOf('/') + 1);
}

// Counts the actions of one decoded actions assertion that declare a generated source.
function countAiActions(value, sum) {
  const actions = isDict(value) && Array.isArray(value.actions) ? value.actions.slice(0, MAX_ACTIONS) : [];
  for (const a of actions) {
    if (!isDict(a) || typeof a.digitalSourceType !== 'string') continue;
    if (sourceTerm(a.digitalSourceType).toLowerCase() !== AI_TERM) continue;
    if (typeof a.action === 'string' && PLACED.test(a.action)) sum.aiPlaced++;
    else sum.aiMade = true;
  }
}

function readActions(node, sum, step) {
  for (const entry of node.data) {
    const decoded = decodeBox(entry);
    countAiActions(decoded, sum);
    walkValue(decoded, (key, value) => {
      if (key === 'action' && typeof value === 'string') {
        addUnique(sum.actions, value);
        addUnique(step.actions, value);
      } else if (key === 'digitalSourceType' && typeof value === 'string') {
        addUnique(sum.sourceTypes, sourceTerm(value));
        addUnique(step.types, sourceTerm(value));
      } else if (key === 'softwareAgent') {
        addUnique(sum.agents, nameText(value));
        addUnique(step.agents, nameText(value));
      } else if (key === 'when' && !step.when) {
        const v = isTag(value) ? value.value : value;
        if (typeof v === 'string') step.when = v;
      }
    });
  }
}

export function readAssertion(node, sum, step) {
  const label = node.label;
  const man = sum.manifests;
  const thumbKind = label.startsWith('c2pa.thumbnail.claim')
    ? 'claim'
    : label.startsWith('c2pa.thumbnail.ingredient')
      ? 'ingredient'
      : null;
  if (thumbKind) {
    if (node.file && node.file.length > THUMB_MIN_BYTES) {
      sum.thumbs.push({ kind: thumbKind, bytes: node.file, mime: node.mime || '', man });
    }
  } else if (label.startsWith('c2pa.ingredient')) {
    for (const entry of node.data) {
      const v = decodeBox(entry);
      if (!isDict(v)) continue;
      const title = typeof v.title === 'string' ? v.title : typeof v['dc:title'] === 'string' ? v['dc:title'] : '';
      sum.ingredients.push({ title, rel: typeof v.relationship === 'string' ? v.relationship : '', man });
    }
  } else if (label.startsWith('c2pa.actions')) {
    readActions(node, sum, step);
  }
}

function readManifest(manifest, sum) {
  sum.manifests++;
  const step = newStep();
  sum.steps.push(step);
  let signed = false;
  for (const child of manifest.children) {
    const label = child.label;
    if (label.startsWith('c2pa.claim')) readClaim(child, sum, step);
    else if (label === 'c2pa.assertions') {
      for (const a of child.children) readAssertion(a, sum, step);
    } else if (label === SIGNATURE_LABEL && !signed) {
      // The box a verifier reads, and only that one: others are the forger's to add.
      signed = true;
      const signer = child.data.length ? coseSigner(child.data[0]) : null;
      if (signer !== null) {
        sum.signer = signer;
        step.signer = signer;
      }
    }
  }
}

function readRun(run, sum) {
  const text = latin1(run, 0, TEXT_SCAN_BYTES);
  if (text.includes('c2pa') || text.includes('jumb')) sum.present = true;
  const store = findStore(run);
  // The raw text stands in for a store that cannot be read. Beside a store it is loose
  // text (padding, stray boxes): kept apart, never read as what the store declares.
  const found = store ? sum.looseTypes : sum.sourceTypes;
  for (const m of text.matchAll(SOURCE_TYPE_RE)) addUnique(found, m[1]);
  if (!store) return;
  sum.parsed = true;
  sum.present = true;
  for (const manifest of store.children) readManifest(manifest, sum);
}

// The C2PA summary of a list of JUMBF runs (byte arrays).
export function analyzeC2pa(runs) {
  const sum = emptySummary();
  for (const run of Array.isArray(runs) ? runs : []) {
    if (!(run instanceof Uint8Array)) continue;
    try {
      readRun(run, sum);
    } catch {
      // Malformed runs are expected input, not faults: the run keeps what it had
      // gathered (the partial summary is the answer) and the others are still read.
    }
  }
  return sum;
}
