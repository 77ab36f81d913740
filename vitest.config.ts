import { defineConfig } from 'vitest/config';

// Unit tests. Tests of data functions start a real pos-serve (see tests/support/coreHost.ts).
export default defineConfig({
  test: {
    include: ['tests/web/**/*.test.{ts,tsx}'],
    environment: 'node',
    passWithNoTests: true,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
