/// <reference types="vitest/config" />
// The front end's build: one page, one hashed script (the views inject their own sheets, so no CSS file),
// and the two serif faces copied from the font package to the paths the page names.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const require = createRequire(import.meta.url);

const FONTS: Array<[string, string]> = [
  ["fonts/InstrumentSerif-Regular.woff2", "@fontsource/instrument-serif/files/instrument-serif-latin-400-normal.woff2"],
  ["fonts/InstrumentSerif-Italic.woff2", "@fontsource/instrument-serif/files/instrument-serif-latin-400-italic.woff2"],
];

function shippedFonts(): Plugin {
  return {
    name: "voxquill-fonts",
    apply: "build",
    generateBundle() {
      for (const [fileName, source] of FONTS) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(require.resolve(source)) });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), shippedFonts()],
  base: "/",
  publicDir: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: process.env.VOXQUILL_WEB_OUT_DIR ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rolldownOptions: {
      output: { entryFileNames: "assets/index-[hash].js", codeSplitting: false },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["test/setup.ts"],
    include: ["test/**/*.test.{ts,tsx}"],
    // The suite runs beside the whole native suite: a case that takes 5 s on a loaded machine is slow, not
    // hung. A hung case still fails, at 30 s.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    benchmark: { include: ["bench/**/*.bench.{ts,tsx}"] },
  },
});
