// Import rules of the page: no circle anywhere; base/ imports nothing of the page;
// subsystems (evidence, verdict, credentials, forensics, video, history) never import app/.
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
    { name: 'no-unresolvable', severity: 'error', from: {}, to: { couldNotResolve: true } },
  ],
  options: { doNotFollow: { path: 'node_modules' }, exclude: { path: '^page/style/icon\\.mjs$' } },
};
