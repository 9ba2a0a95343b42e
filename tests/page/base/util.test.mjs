import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, isAbort, clamp, pctOf, fmtDate } from '../../../page/base/util.js';
import { kindOf } from '../../../page/base/format.js';

test('kindOf: the MIME type decides, else the extension in any case', () => {
  const cases = [
    [{ name: 'a.bin', type: 'video/mp4' }, 'video'],
    [{ name: 'a.mp4', type: 'image/png' }, 'image'],
    [{ name: 'IMG_0001.HEIC', type: '' }, 'image'],
    [{ name: 'clip.mkv', type: '' }, 'video'],
    [{ name: 'x.Heif', type: '' }, 'image'],
    [{ name: 'x.OGV', type: '' }, 'video'],
    [{ name: 'x.avif', type: '' }, 'image'],
    [{ name: 'notes.txt', type: 'text/plain' }, null],
    [{ name: 'archive.tar.gz', type: '' }, null],
    [{ name: 'heic', type: '' }, null],
    [{ name: '', type: '' }, null],
    [{ name: 'photo.jpg.', type: '' }, null],
  ];
  for (const [file, want] of cases) assert.equal(kindOf(file), want, file.name);
});

test('sleep: rejects with the stop error at once, or as soon as the signal stops', async () => {
  const stopped = new AbortController();
  stopped.abort();
  await assert.rejects(sleep(10, stopped.signal), (e) => isAbort(e) && e.message === 'Analyse arrêtée');

  const ctl = new AbortController();
  const t0 = Date.now();
  const p = sleep(5000, ctl.signal);
  setTimeout(() => ctl.abort(), 20);
  await assert.rejects(p, (e) => e.name === 'AbortError');
  assert.ok(Date.now() - t0 < 1000);

  await sleep(5, new AbortController().signal); // resolves; a later stop changes nothing
});

test('clamp and pctOf at their edges', () => {
  assert.deepEqual([clamp(-1, 0, 1), clamp(2, 0, 1), clamp(0.4, 0, 1)], [0, 1, 0.4]);
  assert.deepEqual([pctOf(0.005), pctOf(0.994), pctOf(0.995), pctOf(1)], [1, 99, 100, 100]);
});

test('fmtDate: French short date and time; a time that is no date gives "" instead of throwing', () => {
  const t = new Date(2026, 2, 1, 14, 5).getTime(); // local time, whatever the machine's zone
  const cases = [
    [t, '01/03/2026 14:05'],
    [new Date(t), '01/03/2026 14:05'],
    [NaN, ''],
    [undefined, ''],
    [null, ''],
    ['', ''],
    ['pas une date', ''],
  ];
  for (const [time, want] of cases) assert.equal(fmtDate(time), want, String(time));
});
