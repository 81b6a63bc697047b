import { resolve } from "node:path";

// The real-program page benchmarks (each folder's *.bench.ts), run from ui/ (its packages) by the
// folder's run.sh, which names its folder, inside scripts/window-test-env. A plain object: this
// folder has no packages to take vitest's helpers from.
export default {
  test: {
    root: resolve(__dirname, "../ui"),
    dir: __dirname,
    include: ["**/*.bench.ts"],
    environment: "node",
    globals: true,
    testTimeout: 3_600_000,
    hookTimeout: 120_000,
  },
};
