import { test } from 'node:test';
import assert from 'node:assert/strict';
import { safeType, safeBlob, typedBlob, OPAQUE_TYPE } from '../../../page/base/types.js';
import { kindOf } from '../../../page/base/format.js';

test('kindOf refuses markup and script whatever the name, and types off the list', () => {
  const cases = [
    [{ name: 'logo.svg', type: 'image/svg+xml' }, null],
    [{ name: 'holiday.jpg', type: 'image/svg+xml' }, null],
    [{ name: 'holiday.jpg', type: 'IMAGE/SVG+XML; charset=utf-8' }, null],
    [{ name: 'logo.svg', type: '' }, null],
    [{ name: 'page.mp4', type: 'text/html' }, null],
    [{ name: 'page.png', type: 'application/xhtml+xml' }, null],
    [{ name: 'x.webp', type: 'application/xml' }, null],
    [{ name: 'x.jpg', type: 'text/javascript' }, null],
    [{ name: 'scan.tif', type: 'image/tiff' }, null],
    // Listed types, and types off the list that the name makes good.
    [{ name: 'a.bin', type: 'video/mp4' }, 'video'],
    [{ name: 'a.jpg', type: 'image/jpg' }, 'image'],
    [{ name: 'IMG_1.HEIC', type: 'application/octet-stream' }, 'image'],
    [{ name: 'clip.mov', type: 'video/quicktime' }, 'video'],
  ];
  for (const [file, want] of cases) assert.equal(kindOf(file), want, `${file.name} ${file.type}`);
});

test('safeType: a declared type counts only when listed; the name helps only a harmless one', () => {
  const cases = [
    ['image/jpeg', 'x', 'image/jpeg'],
    ['Image/PNG; q=1', '', 'image/png'],
    ['video/webm', 'a.mp4', 'video/webm'],
    ['', 'clip.MKV', 'video/x-matroska'],
    ['application/octet-stream', 'a.heic', 'image/heic'],
    ['image/svg+xml', 'holiday.jpg', OPAQUE_TYPE],
    ['text/html', 'a.png', OPAQUE_TYPE],
    ['image/svg+xml', '', OPAQUE_TYPE],
    ['application/x-unknown', 'a.svg', OPAQUE_TYPE],
    ['', '', OPAQUE_TYPE],
    [undefined, undefined, OPAQUE_TYPE],
    ['image/jpeg\u0000<svg', 'a.jpg', OPAQUE_TYPE],
  ];
  for (const [type, name, want] of cases) assert.equal(safeType(type, name), want, `${type} ${name}`);
});

test('safeBlob keeps a listed blob as it is and retypes any other without losing a byte', async () => {
  const jpeg = new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: 'image/jpeg' });
  assert.equal(safeBlob(jpeg), jpeg);
  const svg = new File(['<svg onload="alert(1)"/>'], 'holiday.jpg', { type: 'image/svg+xml' });
  const safe = safeBlob(svg);
  assert.equal(safe.type, OPAQUE_TYPE);
  assert.equal(await safe.text(), '<svg onload="alert(1)"/>');
  assert.equal(typedBlob(['<svg/>'], 'image/svg+xml').type, OPAQUE_TYPE);
  assert.equal(typedBlob(['x'], 'image/png').type, 'image/png');
});
