import { defineConfig } from 'vitest/config';

// End-to-end tests: Debian's chromium driven by playwright-core against pos-serve.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: true,
    maxWorkers: 3,
  },
});
