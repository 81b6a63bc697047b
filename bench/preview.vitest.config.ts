import { resolve } from "node:path";

// The benchmarks of the page alone on the demo preview in Chromium (each folder's
// *.preview.bench.ts), run from ui/ (its packages) by the folder's run.sh, which names its
// folder. The preview is built and served for the run as the Chromium suite's is.
export default {
  test: {
    root: resolve(__dirname, "../ui"),
    dir: __dirname,
    include: ["**/*.preview.bench.ts"],
    environment: "node",
    globals: true,
    globalSetup: [resolve(__dirname, "../ui/tests/support/demoPreview.ts")],
    testTimeout: 3_600_000,
    hookTimeout: 600_000,
  },
};
