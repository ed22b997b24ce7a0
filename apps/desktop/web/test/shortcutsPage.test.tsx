import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShortcutSettings } from "../src/bridge/records";
import { setLanguage, stopLanguage } from "../src/i18n";
import { defaultShortcuts } from "../src/shortcuts";
import { MainFrame } from "../src/views/main/MainFrame";
import { settingsPage } from "../src/views/main/settings/SettingsPage";
import { deliver } from "./support/acts";
import { type FakeBackend, flush, mainFrameBackend } from "./support/fakeBackend";
import { LINUX_PLATFORM } from "./support/settingsPages";

const CAPTURED = "voxquill://shortcut-captured";
let backend: FakeBackend;

// Each case draws the whole main window; on a crowded machine the first one takes seconds.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  backend = mainFrameBackend(LINUX_PLATFORM);
});

afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
});

function record(shortcuts: ShortcutSettings = defaultShortcuts()) {
  return { general: { onboarded: true, uiLanguage: "en" }, audio: {}, shortcuts, output: {}, provider: { mode: "online" }, translate: {} };
}

async function settle() {
  await act(flush);
  await act(flush);
}

async function openShortcuts(shortcuts?: ShortcutSettings) {
  backend.answer("get_settings", record(shortcuts));
  const view = render(<MainFrame pages={{ overview: () => <p>overview page</p> }} settingsPage={settingsPage} />);
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "Shortcuts" }));
  await settle();
  return view;
}

function valueButton(action: string, device: string): HTMLElement {
  return screen.getByRole("button", { name: new RegExp(`^Record ${action} ${device} binding:`) });
}

async function record_(action: string, device: string, id = 5) {
  backend.answer("begin_shortcut_capture", id);
  await act(async () => {
    fireEvent.click(valueButton(action, device));
    await flush();
  });
}

async function emit(payload: unknown) {
  await deliver(backend, CAPTURED, payload);
  await settle();
}

function savedShortcuts(): unknown[] {
  return backend.callsOf("save_settings").map((c) => (c.args.settings as { shortcuts: unknown }).shortcuts);
}

describe("the shortcuts page", () => {
  it("shows the stored bindings with the platform's label for Fn", async () => {
    await openShortcuts();
    expect(valueButton("Hold to talk", "Keyboard").textContent).toBe("Right Ctrl");
    expect(valueButton("Hands-free", "Keyboard").textContent).toBe("Right Ctrl + Space");
    expect(valueButton("Paste last transcript", "Keyboard").textContent).toBe("⌃⌘V");
    expect(valueButton("Send", "Keyboard").getAttribute("aria-label")).toBe("Record Send Keyboard binding: Not set");
    // The keyboard cell of Hold to talk never offers ×; a set one does.
    expect(screen.queryByRole("button", { name: "Clear Hold to talk Keyboard binding" })).toBeNull();
    expect(screen.getByRole("button", { name: "Clear Hands-free Keyboard binding" })).toBeTruthy();
  });

  it("records a chord into the action's keys as the tap names them, and saves it once", async () => {
    await openShortcuts();
    await record_("Hands-free", "Keyboard");
    expect(backend.callsOf("begin_shortcut_capture").map((c) => c.args)).toEqual([{ device: "keyboard" }]);
    expect(screen.getByRole("status").textContent).toBe("Modifiers allowed · Esc to cancel");
    await emit({ id: 5, keys: ["Control", "Shift", "H"], mouse: null, cancelled: false });
    expect(savedShortcuts()).toEqual([{ ...defaultShortcuts(), toggle: { keys: ["Control", "Shift", "H"], mouse: null } }]);
    expect(valueButton("Hands-free", "Keyboard").textContent).toBe("⌃⇧H");
    expect(backend.callsOf("end_shortcut_capture").map((c) => c.args)).toEqual([{ id: 5 }]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    {
      name: "Fn + Space on Send",
      cell: ["Send", "Keyboard"],
      result: { keys: ["Fn", "Space"], mouse: null },
      notice: "Already used for “Hands-free”; choose another binding.",
    },
    {
      name: "a key outside the vocabulary",
      cell: ["Paste last transcript", "Keyboard"],
      result: { keys: ["Control", "Keycode191"], mouse: null },
      notice: "Unsupported key. Use modifiers, letters, numbers, or Return/Space/Tab/Delete/Escape.",
    },
    {
      name: "two main keys",
      cell: ["Undo rewrite", "Keyboard"],
      result: { keys: ["Control", "A", "B"], mouse: null },
      notice: "Choose modifiers and at most one main key.",
    },
  ])("refuses $name: nothing saved, the cell keeps recording with the notice", async ({ cell, result, notice }) => {
    await openShortcuts();
    await record_(cell[0] as string, cell[1] as string);
    await emit({ id: 5, ...result, cancelled: false });
    expect(screen.getByRole("alert").textContent).toBe(notice);
    expect(savedShortcuts()).toEqual([]);
    expect(valueButton(cell[0] as string, cell[1] as string).textContent).toBe("Press a key…");
    expect(backend.callsOf("end_shortcut_capture")).toEqual([]);
  });

  it("shows the conflict in Chinese with the translated action", async () => {
    await openShortcuts();
    act(() => setLanguage("zh"));
    backend.answer("begin_shortcut_capture", 5);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /^录制「发送」的键盘绑定/ }));
      await flush();
    });
    await emit({ id: 5, keys: ["Fn", "Space"], mouse: null, cancelled: false });
    expect(screen.getByRole("alert").textContent).toBe("已用于“免按住”，请换一个绑定。");
  });

  it("ignores a result of another capture, and a cancelled one ends the recording", async () => {
    await openShortcuts();
    await record_("Hold to talk", "Mouse", 9);
    await emit({ id: 8, keys: null, mouse: { button: 4, mods: [] }, cancelled: false });
    expect(savedShortcuts()).toEqual([]);
    expect(valueButton("Hold to talk", "Mouse").textContent).toBe("Press a button…");
    await emit({ id: 9, keys: null, mouse: null, cancelled: true });
    expect(valueButton("Hold to talk", "Mouse").textContent).toBe("—");
    expect(savedShortcuts()).toEqual([]);
    expect(backend.callsOf("end_shortcut_capture").map((c) => c.args)).toEqual([{ id: 9 }]);
  });

  it("keeps the previous binding when the save fails", async () => {
    await openShortcuts();
    backend.fail("save_settings", "disk full");
    await record_("Hold to talk", "Mouse");
    await emit({ id: 5, keys: null, mouse: { button: 4, mods: ["Shift"] }, cancelled: false });
    expect(savedShortcuts()).toHaveLength(1);
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain("Save failed; the previous binding is still active. Retry.");
    expect(valueButton("Hold to talk", "Mouse").textContent).toBe("Press a button…");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(valueButton("Hold to talk", "Mouse").textContent).toBe("—");
  });

  it("clears a cell and Undo saves the whole record remembered at the clearing", async () => {
    const stored: ShortcutSettings = { ...defaultShortcuts(), toggle: { keys: ["Fn", "Space"], mouse: { button: 3, mods: [] } } };
    await openShortcuts(stored);
    expect(valueButton("Hands-free", "Mouse").textContent).toBe("Back");
    fireEvent.click(screen.getByRole("button", { name: "Clear Hands-free Mouse binding" }));
    await settle();
    expect(savedShortcuts()).toEqual([{ ...stored, toggle: { keys: ["Fn", "Space"], mouse: null } }]);
    expect(valueButton("Hands-free", "Mouse").textContent).toBe("—");
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await settle();
    expect(savedShortcuts()[1]).toEqual(stored);
    expect(valueButton("Hands-free", "Mouse").textContent).toBe("Back");
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
  });

  it("takes Escape while recording: the recording ends, the page stays", async () => {
    await openShortcuts();
    await record_("Send", "Keyboard");
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(valueButton("Send", "Keyboard").textContent).toBe("—");
    expect(screen.queryByText("overview page")).toBeNull();
    expect(backend.callsOf("end_shortcut_capture").map((c) => c.args)).toEqual([{ id: 5 }]);
    // Not recording any more: the next Escape is the main window's again.
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(screen.getByText("overview page")).toBeTruthy();
  });

  it("shows the unavailable notice when the capture cannot start, and stays recording", async () => {
    await openShortcuts();
    backend.fail("begin_shortcut_capture", "Finish recording before editing shortcuts.");
    await act(async () => {
      fireEvent.click(valueButton("Hands-free", "Keyboard"));
      await flush();
    });
    await settle();
    const row = screen.getByRole("alert");
    expect(row.textContent).toBe("Shortcut recording is unavailable. Retry.");
    expect(within(row.parentElement as HTMLElement).getByRole("button", { name: "Cancel" })).toBeTruthy();
  });
});
