// Checks the built front end and writes the hashes its content security policy needs.
//   node tools/post-build.mjs <dist folder> <hashes file>
// - dist holds index.html, exactly one script under assets/ (no style sheet file) and the two font faces;
// - the script's gzip size stays within the budget (250 KB), else the build fails;
// - the hashes file lists the sha256 source expressions of the page's inline scripts and of every sheet:
//   the page's own <style> and each sheet file of src/ that the views inject as it stands.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

export const GZIP_BUDGET = 250 * 1024;
const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "..");

function sha256(text) {
  return "sha256-" + createHash("sha256").update(text, "utf8").digest("base64");
}

function walk(dir, ext) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p, ext));
    else if (name.endsWith(ext)) out.push(p);
  }
  return out;
}

export function inlineBlocks(html, tag) {
  const out = [];
  const re = new RegExp(`<${tag}(\\s[^>]*)?>([\\s\\S]*?)</${tag}>`, "gi");
  for (const m of html.matchAll(re)) {
    const attrs = m[1] ?? "";
    if (tag === "script" && /\bsrc\s*=/.test(attrs)) continue;
    out.push(m[2]);
  }
  return out;
}

export function check(dist, srcDir = join(root, "src")) {
  const problems = [];
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const assets = readdirSync(join(dist, "assets"));
  const scripts = assets.filter((f) => f.endsWith(".js"));
  if (scripts.length !== 1) problems.push(`expected one script in assets/, found ${scripts.length}`);
  if (assets.some((f) => f.endsWith(".css"))) problems.push("a style sheet file was built; views inject their sheets");
  for (const f of ["fonts/InstrumentSerif-Regular.woff2", "fonts/InstrumentSerif-Italic.woff2"]) {
    try {
      statSync(join(dist, f));
    } catch {
      problems.push(`missing ${f}`);
    }
  }
  const script = scripts[0] ? readFileSync(join(dist, "assets", scripts[0])) : Buffer.alloc(0);
  if (scripts[0] && !html.includes(`/assets/${scripts[0]}`)) problems.push(`index.html does not load /assets/${scripts[0]}`);
  const raw = script.length;
  const gzip = gzipSync(script, { level: 9 }).length;
  if (gzip > GZIP_BUDGET) problems.push(`script is ${gzip} bytes gzipped, over the budget of ${GZIP_BUDGET}`);
  const sheets = walk(srcDir, ".css").map((p) => readFileSync(p, "utf8"));
  const hashes = {
    script: [...new Set(inlineBlocks(html, "script").map(sha256))],
    style: [...new Set([...inlineBlocks(html, "style"), ...sheets].map(sha256))],
  };
  return { problems, hashes, sizes: { script: scripts[0] ?? null, raw, gzip } };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [dist, out] = process.argv.slice(2);
  if (!dist || !out) {
    console.error("usage: post-build.mjs <dist> <hashes file>");
    process.exit(2);
  }
  const { problems, hashes, sizes } = check(resolve(dist));
  console.log(`web: ${relative(process.cwd(), join(dist, "assets", sizes.script ?? "?"))} ${sizes.raw} bytes, ${sizes.gzip} gzipped (budget ${GZIP_BUDGET})`);
  if (problems.length > 0) {
    for (const p of problems) console.error(`web: ${p}`);
    process.exit(1);
  }
  writeFileSync(out, JSON.stringify(hashes, null, 2) + "\n");
}
