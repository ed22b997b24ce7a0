import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
// @ts-expect-error a plain module script of the build, without type declarations
import { check, GZIP_BUDGET } from "../tools/post-build.mjs";

const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

interface Layout {
  scripts: Record<string, Buffer | string>;
  css?: boolean;
  fonts?: boolean;
  html?: string;
}

function dist(layout: Layout): string {
  const root = mkdtempSync(join(tmpdir(), "vq-dist-"));
  dirs.push(root);
  mkdirSync(join(root, "assets"));
  mkdirSync(join(root, "fonts"));
  for (const [name, body] of Object.entries(layout.scripts)) writeFileSync(join(root, "assets", name), body);
  if (layout.css) writeFileSync(join(root, "assets", "index-1.css"), "a{}");
  if (layout.fonts !== false) {
    writeFileSync(join(root, "fonts", "InstrumentSerif-Regular.woff2"), "f");
    writeFileSync(join(root, "fonts", "InstrumentSerif-Italic.woff2"), "f");
  }
  const first = Object.keys(layout.scripts)[0] ?? "none.js";
  writeFileSync(
    join(root, "index.html"),
    layout.html ?? `<html><head><style>b{}</style><script type="module" src="/assets/${first}"></script></head><body><script>go()</script></body></html>`,
  );
  const src = join(root, "src");
  mkdirSync(src);
  writeFileSync(join(src, "view.css"), ".x{}");
  return root;
}

describe("the build's checks", () => {
  it.each<[string, Layout, RegExp | null]>([
    ["a small script", { scripts: { "index-a.js": "console.log(1)" } }, null],
    ["a script that compresses under the budget", { scripts: { "index-a.js": "x".repeat(2 * GZIP_BUDGET) } }, null],
    ["an incompressible script over the budget", { scripts: { "index-a.js": randomBytes(GZIP_BUDGET + 4096) } }, /over the budget/],
    ["two scripts", { scripts: { "index-a.js": "1", "index-b.js": "2" } }, /one script/],
    ["a style sheet file", { scripts: { "index-a.js": "1" }, css: true }, /style sheet/],
    ["no fonts", { scripts: { "index-a.js": "1" }, fonts: false }, /missing fonts/],
    ["a page naming another script", { scripts: { "index-a.js": "1" }, html: "<script src=/assets/old.js></script>" }, /does not load/],
  ])("%s", (_name, layout, problem) => {
    const root = dist(layout);
    const { problems } = check(root, join(root, "src"));
    if (problem === null) expect(problems).toEqual([]);
    else expect(problems.join("\n")).toMatch(problem);
  });

  it("hashes the inline script, the page's sheet and every sheet file, but no loaded script", () => {
    const root = dist({ scripts: { "index-a.js": "1" } });
    const { hashes } = check(root, join(root, "src"));
    // sha256 of "go()"; of "b{}" and ".x{}".
    expect(hashes.script).toEqual(["sha256-5KYv+PUboo5h+0+YAtGRPbwv5d/QxzHslP4YGnUaxRw="]);
    expect(hashes.style).toEqual(["sha256-7yqHVAesot11p6HczDsgKRipvI5UPgs97z80zNXlans=", "sha256-soe0F4QVgA2tCmj0I3t1n2NoiHNQIa0rr6MFhk0Hi70="]);
  });
});
