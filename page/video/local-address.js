// Addresses that lead back into the user's own computer or network: loopback,
// private, link-local, unspecified and the like. The page is itself served from
// 127.0.0.1, so a link or a site's picture address must never make it send
// requests to the user's local services or router. Pure: node tests import it.
//
// Hosts are read after the URL parser, which already writes every IPv4 spelling
// (decimal 2130706433, octal 0177.0.0.1, hex 0x7f.1, short 127.1, full-width
// digits) as dotted decimal and every IPv6 address in its short lower-case form.

// IPv4 blocks as [first octets, prefix length]; tried in any order.
const LOCAL_V4 = [
  [[0, 0, 0, 0], 8], // "this network", 0.0.0.0 among it
  [[10, 0, 0, 0], 8], // private
  [[100, 64, 0, 0], 10], // shared address space of carrier NAT
  [[127, 0, 0, 0], 8], // loopback
  [[169, 254, 0, 0], 16], // link-local (cloud metadata services live here)
  [[172, 16, 0, 0], 12], // private
  [[192, 0, 0, 0], 24], // protocol assignments
  [[192, 168, 0, 0], 16], // private
  [[198, 18, 0, 0], 15], // benchmarking
  [[224, 0, 0, 0], 3], // multicast, reserved and broadcast
];

// Names that only ever mean this computer or the local network.
const LOCAL_NAMES = ['localhost'];
const LOCAL_SUFFIXES = ['.localhost', '.local', '.internal', '.home.arpa'];

const IPV4_RE = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

function v4Number(octets) {
  return ((octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3]) >>> 0;
}

function inBlock(n, [base, bits]) {
  const mask = bits === 0 ? 0 : (~0 << (32 - bits)) >>> 0;
  return (n & mask) >>> 0 === (v4Number(base) & mask) >>> 0;
}

const isLocalV4Number = (n) => LOCAL_V4.some((block) => inBlock(n, block));

function parseV4(host) {
  const m = IPV4_RE.exec(host);
  if (!m) return null;
  const octets = m.slice(1).map(Number);
  return octets.every((o) => o <= 255) ? v4Number(octets) : null;
}

// The eight 16-bit groups of an IPv6 address (without brackets), or null.
function parseV6(text) {
  let s = text;
  // A trailing dotted IPv4 part becomes two groups.
  const tail = /(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})$/.exec(s);
  if (tail) {
    const n = parseV4(tail[1]);
    if (n === null) return null;
    s = s.slice(0, -tail[1].length) + `${(n >>> 16).toString(16)}:${(n & 0xffff).toString(16)}`;
  }
  const halves = s.split('::');
  if (halves.length > 2) return null;
  const part = (p) => (p ? p.split(':') : []);
  const head = part(halves[0]);
  const rest = halves.length === 2 ? part(halves[1]) : [];
  const fill = 8 - head.length - rest.length;
  if (halves.length === 2 ? fill < 0 : fill !== 0) return null;
  const groups = [...head, ...Array(halves.length === 2 ? fill : 0).fill('0'), ...rest];
  if (groups.some((g) => !/^[0-9a-f]{1,4}$/i.test(g))) return null;
  return groups.map((g) => parseInt(g, 16));
}

const v4Of = (hi, lo) => ((hi << 16) | lo) >>> 0;

// IPv6 forms, each a test on the eight groups.
const LOCAL_V6 = [
  (g) => g.every((x) => x === 0), // unspecified ::
  (g) => g.slice(0, 7).every((x) => x === 0) && g[7] === 1, // loopback ::1
  (g) => (g[0] & 0xfe00) === 0xfc00, // unique local fc00::/7
  (g) => (g[0] & 0xffc0) === 0xfe80, // link-local fe80::/10
  (g) => (g[0] & 0xffc0) === 0xfec0, // old site-local fec0::/10
  (g) => (g[0] & 0xff00) === 0xff00, // multicast ff00::/8
  // An IPv4 address inside: mapped ::ffff:a.b.c.d, compatible ::a.b.c.d, NAT64 64:ff9b::a.b.c.d.
  (g) => g.slice(0, 5).every((x) => x === 0) && (g[5] === 0xffff || g[5] === 0) && isLocalV4Number(v4Of(g[6], g[7])),
  (g) => g[0] === 0x64 && g[1] === 0xff9b && g.slice(2, 6).every((x) => x === 0) && isLocalV4Number(v4Of(g[6], g[7])),
  (g) => g[0] === 0x2002 && isLocalV4Number(v4Of(g[1], g[2])), // 6to4 2002:a.b.c.d::
];

// True when the host (as the URL parser gives it: lower case, IPv6 in brackets)
// names this computer or the local network.
export function isLocalHost(hostname) {
  const host = String(hostname ?? '')
    .toLowerCase()
    .replace(/\.+$/, '');
  if (!host) return true; // no host at all: nothing public to reach
  if (host.startsWith('[')) {
    const g = parseV6(host.slice(1, -1).split('%')[0]);
    return g === null || LOCAL_V6.some((test) => test(g));
  }
  const v4 = parseV4(host);
  if (v4 !== null) return isLocalV4Number(v4);
  return LOCAL_NAMES.includes(host) || LOCAL_SUFFIXES.some((s) => host.endsWith(s));
}

// True for an http or https address whose host is not local: the only addresses
// the page fetches or shows from outside.
export function isPublicAddress(address) {
  let u;
  try {
    u = new URL(String(address ?? ''));
  } catch {
    return false;
  }
  return (u.protocol === 'https:' || u.protocol === 'http:') && !u.username && !u.password && !isLocalHost(u.hostname);
}
