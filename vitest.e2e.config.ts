import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// End-to-end tests: Debian's chromium driven by playwright-core against pos-serve.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: true,
    // A browser and a host on a busy machine can take seconds to reach a state a test waits for.
    expect: { poll: { timeout: 30_000 } },
    // Each worker drives its own host and browser; leave a core for them on small machines.
    maxWorkers: Math.max(1, Math.min(3, availableParallelism() - 1)),
  },
});
