// What Content Credentials say, told apart by who speaks for it: the active manifest's
// claim and the assertions it references by hash (the facts of a completed check) speak
// for the signer; everything else a store holds (earlier manifests, stray boxes, loose
// text) is anyone's to write, and is only shown as declared. Pure.
import { strings } from './signal-record.js';

// The place of what a store says beyond its verified claim.
export const UNVERIFIED_PLACE = 'C2PA non vérifié';

const C2PA_LISTS = ['sourceTypes', 'generators', 'agents', 'actions'];
const lists = (from) => Object.fromEntries(C2PA_LISTS.map((k) => [k, strings(from?.[k])]));

// {signed, unverified}, each {sourceTypes, generators, agents, actions}. Without a
// completed check there is nothing to tell them apart, and the summary is read as it
// stands; the text found loose beside a store is never the signer's.
export function c2paParts(record) {
  const summary = record?.c2pa;
  const check = record?.c2paCheck;
  if (!summary) return { signed: lists(null), unverified: lists(null) };
  const loose = strings(summary.looseTypes);
  if (!check?.checked) return { signed: lists(summary), unverified: { ...lists(null), sourceTypes: loose } };
  const signed = lists(check.facts);
  const unverified = {};
  for (const k of C2PA_LISTS) unverified[k] = strings(summary[k]).filter((v) => !signed[k].includes(v));
  unverified.sourceTypes = [...new Set([...unverified.sourceTypes, ...loose])];
  return { signed, unverified };
}

// The signer whose key verified the claim's signature; null otherwise (a name in an
// unverified certificate is anyone's to write).
export const verifiedSigner = (check) => (check?.sig === 'ok' && check.signer) || null;
