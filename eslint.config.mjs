// Lint of the page, its tests, the build scripts and the benchmarks: the recommended
// rules, with the globals of each place (browser for the page, node elsewhere).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build/**', 'node_modules/**', 'tests/fixtures/**', 'tests/screenshots/**', 'test-results/**'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    rules: {
      'no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true },
      ],
      'no-empty': ['error', { allowEmptyCatch: false }],
    },
  },
  { files: ['page/**/*.js'], languageOptions: { globals: { ...globals.browser } } },
  // Only the application changes the shared run state: the subsystems read it.
  {
    files: ['page/{evidence,credentials,forensics,verdict,video,history}/**/*.js'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          paths: [
            {
              name: '../base/state.js',
              importNames: ['setSel', 'setBusy', 'setCtl', 'setFollow', 'setBatch', 'setModeValue', 'nextId', 'state'],
              message: 'Only app/ changes the shared state; a subsystem reads it or asks the app through a callback.',
            },
          ],
        },
      ],
    },
  },
  { files: ['**/*.cjs'], languageOptions: { sourceType: 'commonjs', globals: { ...globals.node } } },
  {
    files: ['**/*.mjs', 'scripts/**', 'bench/**', 'tests/**', 'launcher/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
