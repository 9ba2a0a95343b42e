// XMP packets read as text, not parsed as XML: a packet may be cut, badly formed or
// written with any namespace prefix, and only a few properties matter. Every pattern has
// bounded repetitions, and the tag forms are tried only where they can match, so a hostile
// packet cannot make the search slow.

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

// Every match of a shared global pattern (none can be empty), without the copy of the
// pattern that matchAll makes on each call.
function allMatches(src, re) {
  const out = [];
  re.lastIndex = 0;
  for (let m = re.exec(src); m; m = re.exec(src)) out.push(m);
  re.lastIndex = 0;
  return out;
}

// The matches of a tag pattern `full` (sticky), as matchAll would give them, tried only where
// one can begin: at a tag name found by `open`, whose first ">" is within `attrMax` characters
// (after "/" or not, as `slash` asks) and, with `close`, followed within `bodyMax` characters
// by a closing tag. Trying the lazy pattern at every opening instead costs its whole reach
// each time: thousands of openings in a packet made one file take tens of seconds.
function tagMatches(src, open, full, { attrMax, slash, close, bodyMax }) {
  const closes = close ? allMatches(src, close).map((m) => m.index) : null;
  const out = [];
  let gt = -1;
  let ci = 0;
  open.lastIndex = 0;
  for (let m = open.exec(src); m; m = open.exec(src)) {
    const at = m.index;
    const nameEnd = at + m[0].length;
    open.lastIndex = at + 1;
    if (gt < nameEnd && (gt = src.indexOf('>', nameEnd)) < 0) break;
    if (gt - nameEnd > attrMax) continue;
    if (slash !== undefined && (src[gt - 1] === '/') !== slash) continue;
    if (closes) {
      while (ci < closes.length && closes[ci] <= gt) ci++;
      if (ci === closes.length) break;
      if (closes[ci] - (gt + 1) > bodyMax) continue;
    }
    full.lastIndex = at;
    const f = full.exec(src);
    if (f) {
      out.push(f);
      open.lastIndex = at + f[0].length;
    }
  }
  open.lastIndex = 0;
  return out;
}

const LI_OPEN = /<rdf:li(?=[\s>/])/gi;
const LI_FULL = new RegExp(LI.source, 'iy');
const LI_CLOSE = /<\/rdf:li\s*>/gi;
const items = (content) => tagMatches(content, LI_OPEN, LI_FULL, { attrMax: 500, close: LI_CLOSE, bodyMax: 4000 });

// The searches of one property, built once per name: a file may hold many thousand packets
// (one per PNG text chunk), and building the patterns per packet cost seconds.
const PATTERNS = new Map();
function patternsOf(name) {
  let p = PATTERNS.get(name);
  if (!p) {
    const prop = `${PREFIX}${escapeRe(name)}(?![${NAME_CHAR}])`;
    p = {
      attribute: new RegExp(`\\s${prop}\\s*=\\s*${QUOTED}`, 'gi'),
      open: new RegExp(`<${prop}`, 'gi'),
      empty: new RegExp(`<${prop}([^>]{0,2000}?)/>`, 'iy'),
      element: new RegExp(`<${prop}([^>]{0,2000}?)(?<!/)>([\\s\\S]{0,8000}?)</${PREFIX}${escapeRe(name)}\\s*>`, 'iy'),
      close: new RegExp(`</${PREFIX}${escapeRe(name)}\\s*>`, 'gi'),
    };
    if (PATTERNS.size < 64) PATTERNS.set(name, p);
  }
  return p;
}

// Values of one property, in order of discovery, each once: attribute form, empty element
// with rdf:resource, element with content (rdf:resource, rdf:li items or plain text).
export function xmpProp(text, name) {
  const src = String(text).slice(0, SEARCH_CHARS);
  const p = patternsOf(String(name));
  const found = [];
  const keep = (v) => {
    if (v == null) return;
    const t = xmlText(v).trim();
    if (t && !found.includes(t)) found.push(t);
  };
  for (const m of allMatches(src, p.attribute)) keep(m[1] ?? m[2]);
  for (const m of tagMatches(src, p.open, p.empty, { attrMax: 2001, slash: true })) keep(resourceOf(m[1]));
  for (const m of tagMatches(src, p.open, p.element, { attrMax: 2000, slash: false, close: p.close, bodyMax: 8000 })) {
    keep(resourceOf(m[1]));
    const lis = items(m[2]);
    if (lis.length) for (const li of lis) keep(li[1]);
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
