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

// Values of one property, in order of discovery, each once: attribute form, empty element
// with rdf:resource, element with content (rdf:resource, rdf:li items or plain text).
export function xmpProp(text, name) {
  const src = String(text).slice(0, SEARCH_CHARS);
  const prop = `${PREFIX}${escapeRe(name)}(?![${NAME_CHAR}])`;
  const found = [];
  const keep = (v) => {
    if (v == null) return;
    const t = xmlText(v).trim();
    if (t && !found.includes(t)) found.push(t);
  };
  for (const m of src.matchAll(new RegExp(`\\s${prop}\\s*=\\s*${QUOTED}`, 'gi'))) keep(m[1] ?? m[2]);
  for (const m of src.matchAll(new RegExp(`<${prop}([^>]{0,2000}?)/>`, 'gi'))) keep(resourceOf(m[1]));
  const element = new RegExp(`<${prop}([^>]{0,2000}?)(?<!/)>([\\s\\S]{0,8000}?)</${PREFIX}${escapeRe(name)}\\s*>`, 'gi');
  for (const m of src.matchAll(element)) {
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
