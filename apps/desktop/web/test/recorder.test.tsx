import { act, fireEvent, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CAPTURE_UNAVAILABLE, useShortcutRecorder, type CapturedBinding } from "../src/shortcuts/recorder";
import { openDialogCount } from "../src/widgets";
import { deliver } from "./support/acts";
import { FakeBackend, flush } from "./support/fakeBackend";

const CAPTURED = "voxquill://shortcut-captured";
let backend: FakeBackend;

beforeEach(() => {
  backend = new FakeBackend("main");
});

// A capture id per test, or the answer the test gives instead.
function opens(id = 7) {
  backend.answer("begin_shortcut_capture", id);
}

afterEach(() => {
  backend.uninstall();
});

function mount(onCapture: (tokens: string[], c: CapturedBinding) => void | Promise<unknown> = () => undefined, onCancel = vi.fn()) {
  const captures: Array<{ tokens: string[]; c: CapturedBinding }> = [];
  const hook = renderHook(() =>
    useShortcutRecorder({
      onCapture: (tokens, c) => {
        captures.push({ tokens, c });
        return onCapture(tokens, c);
      },
      onCancel,
    }),
  );
  return { hook, captures, onCancel };
}

const emit = (payload: unknown) => deliver(backend, CAPTURED, payload);

describe("useShortcutRecorder", () => {
  it("listens before it opens the capture and hands on only the running capture's results, as the tap names them", async () => {
    let listeningAtBegin = -1;
    backend.answerWith("begin_shortcut_capture", () => {
      listeningAtBegin = backend.listenerCount(CAPTURED);
      return 7;
    });
    const { hook, captures } = mount();
    await act(() => hook.result.current.start("keyboard"));
    expect(listeningAtBegin).toBe(1);
    expect(backend.callsOf("begin_shortcut_capture")[0]?.args).toEqual({ device: "keyboard" });
    expect(hook.result.current.recording).toBe(true);
    expect(hook.result.current.armed).toBe(true);

    await emit({ id: 6, keys: ["Control", "K"], mouse: null, cancelled: false });
    await emit({ id: 7, keys: ["Fn", "Space"], mouse: null, cancelled: false });
    await emit({ id: 7, keys: null, mouse: { button: 4, mods: ["Shift"] }, cancelled: false });
    expect(captures).toEqual([
      { tokens: ["Fn", "Space"], c: { keys: ["Fn", "Space"], mouse: null } },
      { tokens: [], c: { keys: null, mouse: { button: 4, mods: ["Shift"] } } },
    ]);
    expect(hook.result.current.recording).toBe(true);
  });

  it("ends on a cancelled result or Escape, closing the capture and restoring focus", async () => {
    const endings: Array<[string, () => void]> = [
      ["cancelled", () => backend.emit(CAPTURED, { id: 7, keys: null, mouse: null, cancelled: true })],
      ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ];
    opens();
    for (const [name, end] of endings) {
      backend.calls.length = 0;
      const button = document.createElement("button");
      const other = document.createElement("button");
      document.body.append(button, other);
      const bubbled = vi.fn();
      window.addEventListener("keydown", bubbled);
      const { hook, onCancel } = mount();
      await act(() => hook.result.current.start("mouse", button));
      expect(openDialogCount(), name).toBe(1);
      other.focus();
      await act(async () => {
        end();
        await flush();
      });
      expect(hook.result.current.recording, name).toBe(false);
      expect(onCancel, name).toHaveBeenCalledTimes(1);
      expect(backend.callsOf("end_shortcut_capture").map((c) => c.args), name).toEqual([{ id: 7 }]);
      expect(document.activeElement, name).toBe(button);
      expect(openDialogCount(), name).toBe(0);
      expect(bubbled, name).not.toHaveBeenCalled();
      // The listener is gone: a later result reaches nobody.
      expect(backend.listenerCount(CAPTURED), name).toBe(0);
      window.removeEventListener("keydown", bubbled);
      hook.unmount();
      button.remove();
      other.remove();
    }
  });

  it("stops on the window losing focus only until the capture is open: its keyboard grab takes the focus", async () => {
    backend.delay("begin_shortcut_capture");
    const { hook, onCancel } = mount();
    act(() => void hook.result.current.start("keyboard"));
    await act(flush);
    fireEvent.blur(window);
    await act(flush);
    expect(hook.result.current.recording).toBe(false);
    expect(onCancel).toHaveBeenCalledTimes(1);
    await act(async () => {
      backend.settle("begin_shortcut_capture").resolve(3);
      await flush();
    });
    expect(backend.callsOf("end_shortcut_capture").map((c) => c.args)).toEqual([{ id: 3 }]);

    opens(4);
    await act(() => hook.result.current.start("keyboard"));
    expect(hook.result.current.armed).toBe(true);
    fireEvent.blur(window);
    await act(flush);
    expect(hook.result.current.recording).toBe(true);
    expect(onCancel).toHaveBeenCalledTimes(1);
    await emit({ id: 4, keys: ["Control", "K"], mouse: null, cancelled: false });
    hook.unmount();
  });

  it("keeps recording with the unavailable notice when the capture cannot be opened", async () => {
    backend.fail("begin_shortcut_capture", "Finish recording before editing shortcuts.");
    const { hook } = mount();
    await act(() => hook.result.current.start("keyboard"));
    expect(hook.result.current.error).toBe(CAPTURE_UNAVAILABLE);
    expect(hook.result.current.recording).toBe(true);
    expect(hook.result.current.armed).toBe(false);
    await act(() => hook.result.current.stop());
    expect(hook.result.current.recording).toBe(false);
    expect(hook.result.current.error).toBeNull();
    expect(backend.callsOf("end_shortcut_capture")).toEqual([]);
  });

  it("closes a capture that opens after the recording was stopped or the view went away", async () => {
    for (const leave of ["stop", "unmount"] as const) {
      backend.calls.length = 0;
      backend.delay("begin_shortcut_capture");
      const { hook } = mount();
      let started!: Promise<void>;
      act(() => {
        started = hook.result.current.start("keyboard");
      });
      await act(flush);
      if (leave === "stop") await act(() => hook.result.current.stop());
      else hook.unmount();
      await act(async () => {
        backend.settle("begin_shortcut_capture").resolve(12);
        await started;
        await flush();
      });
      expect(backend.callsOf("end_shortcut_capture").map((c) => c.args), leave).toEqual([{ id: 12 }]);
      expect(backend.listenerCount(CAPTURED), leave).toBe(0);
      if (leave === "stop") hook.unmount();
    }
  });

  it("ignores results while the previous one is being handled, and a new start drops the old capture", async () => {
    let release!: () => void;
    opens();
    const { hook, captures } = mount(() => new Promise<void>((r) => (release = r)));
    await act(() => hook.result.current.start("keyboard"));
    await emit({ id: 7, keys: ["Control", "J"], mouse: null, cancelled: false });
    expect(hook.result.current.busy).toBe(true);
    await emit({ id: 7, keys: ["Control", "L"], mouse: null, cancelled: false });
    expect(captures.map((c) => c.tokens)).toEqual([["Control", "J"]]);
    await act(async () => {
      release();
      await flush();
    });
    expect(hook.result.current.busy).toBe(false);

    backend.answer("begin_shortcut_capture", 8);
    await act(() => hook.result.current.start("mouse"));
    expect(backend.callsOf("end_shortcut_capture").map((c) => c.args)).toEqual([{ id: 7 }]);
    expect(hook.result.current.device).toBe("mouse");
    await emit({ id: 7, keys: ["Control", "M"], mouse: null, cancelled: false });
    await emit({ id: 8, keys: null, mouse: { button: 3, mods: [] }, cancelled: false });
    expect(captures.map((c) => c.c.mouse?.button ?? c.tokens.join("+"))).toEqual(["Control+J", 3]);
    expect(openDialogCount()).toBe(1);
    hook.unmount();
    expect(openDialogCount()).toBe(0);
  });
});

it("leaves no open dialog behind when the component goes away while recording", async () => {
  function Probe() {
    const r = useShortcutRecorder({ onCapture: () => undefined });
    return <button onClick={() => void r.start()}>{r.recording ? "on" : "off"}</button>;
  }
  opens();
  const view = render(<Probe />);
  await act(async () => {
    view.getByRole("button").click();
    await flush();
  });
  expect(view.getByRole("button").textContent).toBe("on");
  expect(openDialogCount()).toBe(1);
  view.unmount();
  expect(openDialogCount()).toBe(0);
  expect(backend.callsOf("end_shortcut_capture").map((c) => c.args)).toEqual([{ id: 7 }]);
});
