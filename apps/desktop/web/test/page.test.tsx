import { readFileSync } from "node:fs";
import { join } from "node:path";
import { render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { App } from "../src/App";
import { invokeRaw } from "../src/bridge/invoke";
import { routeFromHash } from "../src/bridge/route";

const html = readFileSync(join(__dirname, "..", "index.html"), "utf8");
const inline = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? "";

afterEach(() => {
  delete window.__voxquill;
});

it.each(["", "#x", "#Overlay"])("in a plain browser the page with %j renders the main window and every call fails", async (hash) => {
  delete window.__voxquill;
  new Function(inline)();
  const { container } = render(<App label={routeFromHash(hash)} />);
  expect(container.querySelector('[data-window="main"]')).not.toBeNull();
  expect(container.querySelector(".voxquill-app")).not.toBeNull();
  await expect(invokeRaw("get_settings")).rejects.toBeTypeOf("string");
});

it.each([
  ["#overlay", "overlay"],
  ["#translate", "translate"],
  ["#notice", "notice"],
])("%s renders the %s view", (hash, label) => {
  const { container } = render(<App label={routeFromHash(hash)} />);
  expect(container.querySelector(`[data-window="${label}"]`)).not.toBeNull();
});
