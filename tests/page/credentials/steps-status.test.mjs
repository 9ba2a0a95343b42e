import { test } from 'node:test';
import assert from 'node:assert/strict';
import { c2paStatusText } from '../../../page/credentials/steps.js';

const check = (over) => ({
  checked: true,
  status: 'valid',
  bind: 'ok',
  timeFrom: 'now',
  signedAt: null,
  trust: { ok: true, why: '', entity: 'Adobe Inc', list: 'c2pa' },
  ...over,
});
const say = (over) => c2paStatusText(over === null ? null : check(over)).short;

test('status sentence: a trusted signature with its time-stamp day, the trusted name and the binding', () => {
  assert.equal(
    say({ timeFrom: 'tst', signedAt: Date.UTC(2024, 2, 5, 23, 30) }),
    'signature vérifiée le 05/03/2024, signataire reconnu (certificat garanti par Adobe Inc) · fichier non modifié depuis la signature',
  );
  assert.equal(
    say({ bind: 'unchecked', signedAt: Date.UTC(2024, 2, 5) }),
    'signature vérifiée, signataire reconnu (certificat garanti par Adobe Inc) · contenu du fichier non contrôlé',
  );
  assert.equal(
    say({ bind: 'none', trust: { ok: true, why: '', entity: '' } }),
    'signature vérifiée, signataire reconnu',
  );
});

test('status sentence: a time-stamp whose authority is not trusted is said, and dates nothing', () => {
  assert.equal(
    say({ tst: 'untrusted' }),
    'signature vérifiée, signataire reconnu (certificat garanti par Adobe Inc) · horodatage non reconnu : certificat jugé à la date du jour · fichier non modifié depuis la signature',
  );
  assert.equal(
    say({ status: 'unknown', tst: 'untrusted', trust: { ok: false, why: 'expired', entity: 'Adobe Inc' } }),
    'signature valide, mais le certificat est expiré · horodatage non reconnu : certificat jugé à la date du jour · fichier non modifié depuis la signature',
  );
});

test('status sentence: a sound signature whose signer is not vouched for, by reason', () => {
  const cases = [
    ['unknown', 'signature valide, mais signataire absent des listes de confiance'],
    ['unreadable', 'signature valide, mais signataire absent des listes de confiance'],
    ['none', 'signature valide, mais signataire absent des listes de confiance'],
    ['expired', 'signature valide, mais le certificat était expiré au moment de la signature'],
    ['not-yet', "signature valide, mais le certificat n'était pas encore valable à la date de la signature"],
    ['profile', 'signature valide, mais certificat non conforme à la norme C2PA'],
    ['broken', 'signature valide, mais chaîne de certificats incohérente'],
    ['no-list', 'signature valide, signataire non contrôlé'],
  ];
  for (const [why, text] of cases) {
    assert.equal(say({ status: 'unknown', bind: 'none', trust: { ok: false, why } }), text, why);
  }
  assert.equal(
    say({ status: 'unknown', trust: { ok: false, why: 'unknown' } }),
    'signature valide, mais signataire absent des listes de confiance · fichier non modifié depuis la signature',
  );
  // Names every object has are not reasons or bindings.
  assert.equal(
    say({ status: 'unknown', bind: 'constructor', trust: { ok: false, why: 'toString' } }),
    'signature valide, mais signataire absent des listes de confiance',
  );
});

test('status sentence: altered and invalid carry no date and no file ending; unverified says so', () => {
  const stamped = { timeFrom: 'tst', signedAt: Date.UTC(2024, 0, 1) };
  assert.equal(
    say({ status: 'altered', bind: 'bad', ...stamped }),
    'fichier modifié après la signature (les identifiants ne correspondent plus au contenu)',
  );
  assert.equal(say({ status: 'invalid', ...stamped }), 'signature invalide : identifiants falsifiés ou abîmés');
  for (const over of [null, { checked: false }, { status: 'unchecked' }])
    assert.equal(say(over), 'signature non vérifiée');
  assert.equal(c2paStatusText(undefined).short, 'signature non vérifiée');
});

test('status sentence: a sound signature whose binding was not re-computed or leaves bytes out is never "unchanged"', () => {
  const unbound = say({ status: 'unchecked', sig: 'ok', claim: 'ok', bind: 'unchecked', bindWhy: 'merkle' });
  assert.equal(unbound, 'signature valide, mais contenu du fichier non contrôlé');
  const wide = say({ status: 'altered', sig: 'ok', claim: 'ok', bind: 'bad', bindWhy: 'exclusions' });
  assert.equal(
    wide,
    'signature valide, mais elle ne couvre pas tout le fichier (des octets hors des identifiants sont exclus) : contenu non garanti',
  );
  for (const text of [unbound, wide]) assert.doesNotMatch(text, /non modifié|vérifiée/);
  // An unsupported signature stays "not verified", whatever the binding.
  assert.equal(say({ status: 'unchecked', sig: 'unsupported', bind: 'ok' }), 'signature non vérifiée');
});
