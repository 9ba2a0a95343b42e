// What the active manifest's claim says, apart from everything else a store may hold.
// Only the claim (decoded from the bytes the signature covers) and the assertions it
// references by hash speak for the signer; earlier manifests, unreferenced boxes,
// padding and further stores are anyone's to write. This module builds those facts in
// the C2PA summary's shape, and lists the parts beside the active manifest that a
// signer never writes (a second claim, signature or assertion store, a second store).
import { boxList } from './jumbf.js';
import { findStores, emptySummary, newStep, readClaimValue, readAssertion } from './manifest.js';

// The facts of a verified claim: claim is its decoded value, nodes the assertion nodes
// it references (each whole, or only the box its hash covers), man the manifest's
// number as the summary counts it (thumbnails and ingredients carry it; `manifests`
// holds it too, so that the record reads as a summary whose last manifest is this one).
export function claimFacts(claim, nodes, man) {
  const facts = emptySummary();
  const step = newStep();
  facts.present = true;
  facts.parsed = true;
  facts.manifests = man;
  facts.steps.push(step);
  readClaimValue(claim, facts, step);
  for (const node of nodes) readAssertion(node, facts, step);
  return facts;
}

// An assertion node reduced to its last box, when only that box's hash matched (the
// legacy way of hashing an assertion): its content or file, and nothing else of it.
export function lastBoxNode(run, node, last) {
  const bytes = run.subarray(last.s, last.e);
  const data = last.type === 'cbor' || last.type === 'json' ? [{ type: last.type, bytes }] : [];
  return { label: node.label, children: [], data, file: last.type === 'bidb' ? bytes : undefined, mime: '' };
}

// The last box inside a node, or null.
export function lastBox(run, node) {
  const boxes = boxList(run, node.s, node.e);
  return boxes.length ? boxes[boxes.length - 1] : null;
}

// Parts no signer writes: labels (with why) of a second claim, signature or assertion
// store in the active manifest, of a claim or signature box holding several contents,
// and of stores beside the one verified, in this run or in another.
export function strayParts(runs, active) {
  const out = [];
  const once = (prefix, exact) => {
    const found = active.children.filter((c) => (exact ? c.label === prefix : c.label.startsWith(prefix)));
    for (const extra of found.slice(1)) out.push(`${extra.label} (en trop)`);
    const first = found[0];
    if (first && first.data.length > 1) out.push(`${first.label} (contenus en trop)`);
  };
  once('c2pa.claim', false);
  once('c2pa.signature', false);
  once('c2pa.assertions', false);
  let stores = 0;
  for (const r of runs) if (r instanceof Uint8Array) stores += findStores(r).length;
  for (let k = 1; k < stores; k++) out.push('c2pa (magasin en trop)');
  return out;
}
