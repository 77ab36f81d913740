import { defineConfig } from 'vitest/config';

// Interface benchmarks: they drive the real host (and Chromium) and print figures; they never
// fail on time. Run one with: npx vitest run --config bench/vitest.bench.config.ts <file>
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 3_600_000,
    hookTimeout: 600_000,
    fileParallelism: false,
  },
});
