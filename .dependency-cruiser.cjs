// Import rules of the page: no circle anywhere; base/ imports nothing of the page;
// subsystems never import app/; and the subsystems stand in one order, each
// importing only those below it:
//   evidence → credentials, forensics → verdict → video → history
// (evidence reads files; credentials and forensics judge what was read; verdict
// weighs and words it; video and links run the same outcome on frames and
// published pictures; history keeps and reports results).
const BELOW = {
  evidence: [],
  credentials: ['evidence'],
  forensics: ['evidence'],
  verdict: ['evidence', 'credentials', 'forensics'],
  video: ['evidence', 'credentials', 'forensics', 'verdict'],
  history: ['evidence', 'credentials', 'forensics', 'verdict', 'video'],
};
const SUBSYSTEMS = Object.keys(BELOW);

const orderRules = SUBSYSTEMS.map((name) => {
  const allowed = ['base', name, ...BELOW[name]];
  const forbidden = SUBSYSTEMS.filter((s) => !allowed.includes(s));
  return {
    name: `${name}-imports-only-below`,
    comment: `${name} may import base/ and ${BELOW[name].join(', ') || 'nothing else'}`,
    severity: 'error',
    from: { path: `^page/${name}/` },
    to: { path: `^page/(${forbidden.join('|')})/` },
  };
}).filter((rule) => !rule.to.path.includes('()'));

module.exports = {
  forbidden: [
    { name: 'no-circular', severity: 'error', from: {}, to: { circular: true } },
    {
      name: 'base-is-the-bottom',
      severity: 'error',
      from: { path: '^page/base/' },
      to: { path: '^page/(?!base/)' },
    },
    {
      name: 'subsystems-never-import-app',
      severity: 'error',
      from: { path: '^page/(evidence|verdict|credentials|forensics|video|history|style)/' },
      to: { path: '^page/(app/|main\\.js)' },
    },
    ...orderRules,
    { name: 'no-unresolvable', severity: 'error', from: {}, to: { couldNotResolve: true } },
  ],
  options: { doNotFollow: { path: 'node_modules' }, exclude: { path: '^page/style/icon\\.mjs$' } },
};
