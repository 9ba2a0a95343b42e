// The warning about a file's Content Credentials and the history's lead, per state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { credentialState, credentialNotice, historyLead } from '../../../page/verdict/credential-notice.js';

const SUM = { present: true, parsed: true };
const check = (over) => ({ checked: true, status: 'valid', sig: 'ok', claim: 'ok', bind: 'ok', trust: null, ...over });

test('credential state: none only for plainly valid credentials bound to these bytes', () => {
  const cases = [
    ['no credentials', null, check(), null],
    ['absent', { present: false }, check(), null],
    ['valid, trusted, bound', SUM, check(), null],
    ['valid but binding not re-computed', SUM, check({ bind: 'unchecked' }), 'unbound'],
    ['sound signature, binding unchecked', SUM, check({ status: 'unchecked' }), 'unbound'],
    ['never checked', SUM, { checked: false, status: 'unchecked' }, 'unchecked'],
    ['no check record', SUM, null, 'unchecked'],
    ['unreadable store', { present: true, parsed: false }, null, 'unreadable'],
    ['altered', SUM, check({ status: 'altered', bind: 'bad' }), 'altered'],
    ['wide exclusion', SUM, check({ status: 'altered', bindWhy: 'exclusions' }), 'wide'],
    ['invalid', SUM, check({ status: 'invalid', sig: 'bad' }), 'invalid'],
    ['test signer', SUM, check({ status: 'unknown', trust: { why: 'untrusted' } }), 'untrusted'],
    ['expired certificate', SUM, check({ status: 'unknown', trust: { why: 'expired' } }), 'expired'],
    [
      'a trust reason named like an object key',
      SUM,
      check({ status: 'unknown', trust: { why: 'toString' } }),
      'untrusted',
    ],
    ['an unknown status', SUM, check({ status: 'weird', sig: 'bad' }), 'unchecked'],
  ];
  for (const [name, sum, chk, want] of cases) assert.equal(credentialState(sum, chk), want, name);
});

test('the notice: one sentence per state, a warning only for altered, wide and invalid', () => {
  const altered = credentialNotice(SUM, check({ status: 'altered' }));
  assert.equal(altered.warn, true);
  assert.match(altered.text, /modifié après la signature/);
  const test = credentialNotice(SUM, check({ status: 'unknown' }));
  assert.equal(test.warn, false);
  assert.match(test.text, /n'importe qui peut créer ce genre de signature/);
  assert.equal(credentialNotice(SUM, check()), null);
});

test('history lead: "signed" only for plainly valid credentials', () => {
  assert.match(historyLead(3, null), /enregistrée et signée/);
  assert.match(historyLead(1, null), /enregistré et signé/);
  for (const state of ['altered', 'invalid', 'untrusted', 'unchecked', 'unreadable']) {
    const lead = historyLead(2, state);
    assert.doesNotMatch(lead, /signée par|et signé/, state);
    assert.match(lead, /Attention : /, state);
  }
  assert.match(historyLead(2, 'altered'), /modifié après la dernière signature/);
});
