// The two Windows executables as built: one static GUI file each, importing only system
// DLLs and never user32 (MessageBoxW is looked up at run time), carrying the brand's icon
// group of six sizes and no version record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { drawMark, iconFile, ICON_SIZES, RING_RGB, DOT_RGB } from '../../launcher/resources/make-icon.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const builds = [
  { arch: '386', objdump: 'i686-w64-mingw32-objdump' },
  { arch: 'amd64', objdump: 'x86_64-w64-mingw32-objdump' },
];
const skip = process.env.QUORVANE_SKIP_WINDOWS === '1' && 'Windows builds skipped (QUORVANE_SKIP_WINDOWS=1)';
// DLLs every Windows since 7 carries in its system folder.
const SYSTEM_DLLS = new Set([
  'kernel32.dll',
  'msvcrt.dll',
  'ws2_32.dll',
  'mswsock.dll', // Winsock's extensions (AcceptEx), which the server's accept uses
  'winhttp.dll',
  'iphlpapi.dll',
  'advapi32.dll',
]);
const RT_ICON = 3;
const RT_GROUP_ICON = 14;
const RT_VERSION = 16;

const exePath = (arch) => join(repo, 'build', `windows-${arch}`, 'Quorvane.exe');

// Resources of a PE file: Map type id → [{ id, data }], walking the three-level directory.
function peResources(buf) {
  const pe = buf.readUInt32LE(0x3c);
  assert.equal(buf.toString('latin1', pe, pe + 4), 'PE\0\0');
  const sections = buf.readUInt16LE(pe + 6);
  const optSize = buf.readUInt16LE(pe + 20);
  const opt = pe + 24;
  const dirs = opt + (buf.readUInt16LE(opt) === 0x20b ? 112 : 96);
  const rsrcRva = buf.readUInt32LE(dirs + 2 * 8);
  const table = [];
  for (let i = 0; i < sections; i++) {
    const s = opt + optSize + 40 * i;
    table.push({ va: buf.readUInt32LE(s + 12), size: buf.readUInt32LE(s + 16), raw: buf.readUInt32LE(s + 20) });
  }
  const fileOffset = (rva) => {
    const s = table.find((x) => rva >= x.va && rva < x.va + x.size);
    assert.ok(s, `RVA ${rva} outside every section`);
    return rva - s.va + s.raw;
  };
  const base = fileOffset(rsrcRva);
  const entries = (at) => {
    const n = buf.readUInt16LE(base + at + 12) + buf.readUInt16LE(base + at + 14);
    return Array.from({ length: n }, (_, i) => ({
      id: buf.readUInt32LE(base + at + 16 + 8 * i),
      to: buf.readUInt32LE(base + at + 16 + 8 * i + 4),
    }));
  };
  const out = new Map();
  for (const type of entries(0)) {
    const list = [];
    for (const name of entries(type.to & 0x7fffffff)) {
      for (const lang of entries(name.to & 0x7fffffff)) {
        const rva = buf.readUInt32LE(base + lang.to);
        const size = buf.readUInt32LE(base + lang.to + 4);
        const at = fileOffset(rva);
        list.push({ id: name.id, data: buf.subarray(at, at + size) });
      }
    }
    out.set(type.id, list);
  }
  return out;
}

// The images of an .ico file, in directory order.
function icoImages(ico) {
  const count = ico.readUInt16LE(4);
  return Array.from({ length: count }, (_, i) => {
    const e = 6 + 16 * i;
    return ico.subarray(ico.readUInt32LE(e + 12), ico.readUInt32LE(e + 12) + ico.readUInt32LE(e + 8));
  });
}

for (const { arch, objdump } of builds) {
  test(`windows/${arch}: GUI subsystem, system DLLs only, user32 not imported`, { skip }, () => {
    const exe = exePath(arch);
    assert.ok(existsSync(exe), `${exe} missing: run scripts/build.sh`);
    const dump = execFileSync(objdump, ['-p', exe], { maxBuffer: 256 << 20 }).toString();
    assert.match(dump, /^Subsystem\s+0*2\s+\(Windows GUI\)/m);
    const dlls = [...dump.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
    assert.ok(dlls.includes('kernel32.dll'), `imports not found in:\n${dump.slice(0, 400)}`);
    assert.ok(!dlls.includes('user32.dll'), 'user32.dll is a static import');
    assert.deepEqual(
      dlls.filter((d) => !SYSTEM_DLLS.has(d)),
      [],
      'non-system DLLs imported',
    );
    // The box is still reachable: its name is there for the run-time lookup.
    assert.ok(readFileSync(exe).includes('MessageBoxW\0'));
  });

  test(`windows/${arch}: one icon group of the six brand sizes, no version record`, { skip }, () => {
    const res = peResources(readFileSync(exePath(arch)));
    assert.equal(res.has(RT_VERSION), false, 'version record present');
    const groups = res.get(RT_GROUP_ICON) ?? [];
    assert.equal(groups.length, 1);
    const group = groups[0].data;
    const count = group.readUInt16LE(4);
    const entries = Array.from({ length: count }, (_, i) => ({
      width: group[6 + 14 * i] || 256,
      height: group[6 + 14 * i + 1] || 256,
      id: group.readUInt16LE(6 + 14 * i + 12),
    }));
    assert.deepEqual(
      entries.map((e) => [e.width, e.height]),
      ICON_SIZES.map((s) => [s, s]),
    );
    // Each image is the one the generator draws, byte for byte.
    const icons = new Map((res.get(RT_ICON) ?? []).map((r) => [r.id, r.data]));
    const drawn = icoImages(iconFile());
    entries.forEach((e, i) =>
      assert.ok(drawn[i].equals(icons.get(e.id) ?? Buffer.alloc(0)), `icon ${e.width} differs`),
    );
  });
}

test('icon: ring in the ink colour, centre dot in the aura colour, clear gap and corners, at every size', () => {
  // The mark must follow the page's palette.
  const css = readFileSync(join(repo, 'page', 'style', 'style.css'), 'utf8');
  const hex = (rgb) => '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
  assert.match(css, new RegExp(`--mist:\\s*${hex(RING_RGB)}`, 'i'));
  assert.match(css, new RegExp(`--aura:\\s*${hex(DOT_RGB)}`, 'i'));
  for (const size of ICON_SIZES) {
    const px = drawMark(size);
    const at = (x, y) => Array.from(px.subarray((y * size + x) * 4, (y * size + x) * 4 + 4));
    const c = Math.floor(size / 2);
    assert.deepEqual(at(c, c), [...DOT_RGB, 255], `centre of ${size}`);
    const ring = at(Math.floor(size / 2 + (12 / 32) * size), c);
    assert.deepEqual(ring.slice(0, 3), RING_RGB, `ring of ${size}`);
    assert.ok(ring[3] > 128, `ring of ${size} too faint: ${ring[3]}`);
    assert.equal(at(Math.floor(size / 2 + (7.5 / 32) * size), c)[3], 0, `gap of ${size}`);
    for (const [x, y] of [
      [0, 0],
      [size - 1, 0],
      [0, size - 1],
      [size - 1, size - 1],
    ])
      assert.equal(at(x, y)[3], 0);
  }
});
