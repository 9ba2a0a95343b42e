// XMP packets read as text, not parsed as XML: a packet may be cut, badly formed or
// written with any namespace prefix, and only a few properties matter. Every pattern has
// bounded repetitions so a hostile packet cannot make the search slow.

const SEARCH_CHARS = 131072; // characters of a packet searched
const NAME_CHAR = 'A-Za-z0-9_.\\-';
const PREFIX = `(?:[${NAME_CHAR}]+:)?`;
const QUOTED = `(?:"([^"]{0,4000})"|'([^']{0,4000})')`;
const RESOURCE = new RegExp(`rdf:resource\\s*=\\s*${QUOTED}`, 'i');
const LI = /<rdf:li(?=[\s>/])[^>]{0,500}>([\s\S]{0,4000}?)<\/rdf:li\s*>/gi;

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A numeric reference names a code point; those beyond U+FFFF (emoji in a prompt) need two
// UTF-16 units, so cutting the number to 16 bits would give another character. A number
// that is no code point stays as written.
const fromRef = (ref, code) => (code <= 0x10ffff ? String.fromCodePoint(code) : ref);

// Numeric references (decimal, hex) then the five named entities, "&amp;" last.
export function xmlText(text) {
  return String(text)
    .replace(/&#x([0-9a-f]{1,8});/gi, (ref, h) => fromRef(ref, parseInt(h, 16)))
    .replace(/&#([0-9]{1,10});/g, (ref, d) => fromRef(ref, Number(d)))
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&');
}

const resourceOf = (attrs) => {
  const m = RESOURCE.exec(attrs);
  return m ? (m[1] ?? m[2]) : null;
};

// The three searches of one property, built once per name: a file may hold many thousand
// packets (one per PNG text chunk), and building the patterns per packet cost seconds.
const PATTERNS = new Map();
function patternsOf(name) {
  let p = PATTERNS.get(name);
  if (!p) {
    const prop = `${PREFIX}${escapeRe(name)}(?![${NAME_CHAR}])`;
    p = {
      attribute: new RegExp(`\\s${prop}\\s*=\\s*${QUOTED}`, 'gi'),
      empty: new RegExp(`<${prop}([^>]{0,2000}?)/>`, 'gi'),
      element: new RegExp(`<${prop}([^>]{0,2000}?)(?<!/)>([\\s\\S]{0,8000}?)</${PREFIX}${escapeRe(name)}\\s*>`, 'gi'),
    };
    if (PATTERNS.size < 64) PATTERNS.set(name, p);
  }
  return p;
}

// Every match of a shared global pattern (none can be empty), without the copy of the
// pattern that matchAll makes on each call.
function allMatches(src, re) {
  const out = [];
  re.lastIndex = 0;
  for (let m = re.exec(src); m; m = re.exec(src)) out.push(m);
  re.lastIndex = 0;
  return out;
}

// Values of one property, in order of discovery, each once: attribute form, empty element
// with rdf:resource, element with content (rdf:resource, rdf:li items or plain text).
export function xmpProp(text, name) {
  const src = String(text).slice(0, SEARCH_CHARS);
  const { attribute, empty, element } = patternsOf(String(name));
  const found = [];
  const keep = (v) => {
    if (v == null) return;
    const t = xmlText(v).trim();
    if (t && !found.includes(t)) found.push(t);
  };
  for (const m of allMatches(src, attribute)) keep(m[1] ?? m[2]);
  for (const m of allMatches(src, empty)) keep(resourceOf(m[1]));
  for (const m of allMatches(src, element)) {
    keep(resourceOf(m[1]));
    const items = [...m[2].matchAll(LI)];
    if (items.length) for (const li of items) keep(li[1]);
    else keep(m[2].replace(/<[^>]*>/g, ''));
  }
  return found;
}

const EMPTY_FACTS = () => ({ sourceTypes: [], tools: [], aiSystems: [], aiPrompts: [] });

// The facts other parts read from one packet; empty lists when the packet cannot be read.
export function xmpFacts(text) {
  try {
    const tools = [];
    for (const name of ['CreatorTool', 'softwareAgent', 'Software']) {
      for (const v of xmpProp(text, name)) if (!tools.includes(v)) tools.push(v);
    }
    return {
      sourceTypes: xmpProp(text, 'DigitalSourceType'),
      tools,
      aiSystems: xmpProp(text, 'AISystemUsed'),
      aiPrompts: xmpProp(text, 'AIPromptInformation'),
    };
  } catch {
    return EMPTY_FACTS();
  }
}
