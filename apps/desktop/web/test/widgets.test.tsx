import { act, fireEvent, render, screen } from "@testing-library/react";
import axe from "axe-core";
import { useEffect, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyLanguage, stopLanguage } from "../src/i18n";
import { useLanguage } from "../src/i18n/useLanguage";
import { cssVariables, DARK, LIGHT, type Palette } from "../src/theme/palette";
import {
  Card,
  CardHeading,
  Chevron,
  CollapsibleCard,
  Dialog,
  DialogTitle,
  Expander,
  Footnote,
  LinkButton,
  Menu,
  ModelRow,
  NumberField,
  openDialogCount,
  ProgressBar,
  progressPercent,
  Row,
  Switch,
  useTakeEscape,
  ValueText,
} from "../src/widgets";

afterEach(() => {
  stopLanguage();
});

describe("rows", () => {
  it("Space on a focused clickable row activates it once and does not scroll", () => {
    const onClick = vi.fn();
    render(<Row label="Speech engine" onClick={onClick} />);
    const row = screen.getByRole("button", { name: "Speech engine" });
    row.focus();
    const notPrevented = fireEvent.keyDown(row, { key: " " });
    fireEvent.keyDown(row, { key: " ", repeat: true });
    fireEvent.keyUp(row, { key: " " });
    expect([onClick.mock.calls.length, notPrevented]).toEqual([1, false]);
    fireEvent.keyDown(row, { key: "Enter" });
    fireEvent.click(row);
    expect(onClick).toHaveBeenCalledTimes(3);
  });

  it("a row without an action is no button", () => {
    render(<Row label="Version" control={<ValueText text="0.0.4" />} />);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("a switch inside a clickable row flips without opening the row", () => {
    const open = vi.fn();
    const flip = vi.fn();
    render(<Row label="Launch at login" onClick={open} control={<Switch checked={false} label="Launch at login" onChange={flip} />} />);
    const sw = screen.getByRole("switch");
    fireEvent.click(sw);
    fireEvent.keyDown(sw, { key: " " });
    expect([flip.mock.calls, open.mock.calls.length]).toEqual([[[true]], 0]);
    expect(sw.getAttribute("aria-checked")).toBe("false");
  });

  it("a link button inside a clickable row does not open the row", () => {
    const open = vi.fn();
    const act1 = vi.fn();
    render(<Row label="Glossary" onClick={open} control={<LinkButton text="Manage" onClick={act1} />} />);
    fireEvent.click(screen.getByRole("button", { name: "Manage" }));
    expect([act1.mock.calls.length, open.mock.calls.length]).toEqual([1, 0]);
  });

  it("shows texts as text, never as markup", () => {
    const { container } = render(<Row label={"<img src=x onerror=alert(1)>"} hint={"<b>bold</b>"} />);
    expect(container.querySelector("img, b")).toBeNull();
    expect(container.textContent).toContain("<img src=x onerror=alert(1)>");
  });

  it("translates labels and hints", () => {
    applyLanguage("zh");
    render(<Row label="Silence threshold" hint="Wait this long after you stop talking (ms)" />);
    expect(document.body.textContent).toContain("静音时长");
    expect(document.body.textContent).toContain("停止说话后等待这么久（ms）");
  });
});

describe("menus and number fields", () => {
  const options = [
    { value: "light", label: "Light" },
    { value: "dark", label: "Dark" },
    { value: "system", label: "Follow system", disabled: true },
  ];

  it.each([
    ["dark", undefined, "Dark"],
    ["sepia", undefined, "sepia"],
    ["dark", "Custom text", "Custom text"],
  ])("value %j with display %j shows %j", (value, display, shown) => {
    const { container } = render(<Menu value={value} options={options} label="Theme" display={display} onChange={() => undefined} />);
    expect(container.querySelector("[aria-hidden='true']")?.textContent).toBe(shown);
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe(value);
  });

  it("passes the picked value and keeps disabled options unpickable", () => {
    const onChange = vi.fn();
    render(<Menu value="light" options={options} label="Theme" onChange={onChange} />);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "dark" } });
    expect(onChange).toHaveBeenCalledWith("dark");
    expect((screen.getByRole("option", { name: "Follow system" }) as HTMLOptionElement).disabled).toBe(true);
  });

  it.each([
    ["-", []],
    ["", []],
    ["12", [12]],
    ["-3.5", [-3.5]],
    ["1e3", [1000]],
  ])("typing %j passes %j", (text, passed) => {
    const onChange = vi.fn();
    render(<NumberField value={900} min={0} max={5000} step={50} label="Silence threshold" onChange={onChange} />);
    const input = screen.getByRole("spinbutton");
    fireEvent.change(input, { target: { value: text } });
    expect(onChange.mock.calls.map((c) => c[0])).toEqual(passed);
  });

  it.each([
    [0.456, 46],
    [1.4, 100],
    [-1, 0],
    [Number.NaN, 0],
  ])("a progress of %d fills %d percent", (value, pct) => {
    expect(progressPercent(value)).toBe(pct);
  });
});

// The main window's Escape rule as the frame will have it: only while no dialog is open.
function MainWindowEscape({ onEscape }: { onEscape: () => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && openDialogCount() === 0) onEscape();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onEscape]);
  return null;
}

function Dialogs({ frameEscape }: { frameEscape: () => void }) {
  const [glossary, setGlossary] = useState(true);
  const [confirm, setConfirm] = useState(false);
  return (
    <>
      <MainWindowEscape onEscape={frameEscape} />
      {glossary ? (
        <Dialog width={520} onClose={() => setGlossary(false)} labelledBy="g">
          <DialogTitle id="g" title="Glossary" onClose={() => setGlossary(false)} />
          <button type="button" onClick={() => setConfirm(true)}>remove</button>
        </Dialog>
      ) : null}
      {confirm ? (
        <Dialog width={360} onClose={() => setConfirm(false)} takesEscape labelledBy="c">
          <DialogTitle id="c" title="Remove this model?" onClose={() => setConfirm(false)} />
        </Dialog>
      ) : null}
    </>
  );
}

describe("dialogs and Escape", () => {
  it("with the glossary dialog open, Escape goes to the main window's rules", () => {
    const frame = vi.fn();
    render(<Dialogs frameEscape={frame} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect([frame.mock.calls.length, screen.getAllByRole("dialog").length, openDialogCount()]).toEqual([1, 1, 0]);
  });

  it("with the removal confirmation open, Escape closes only the confirmation", () => {
    const frame = vi.fn();
    render(<Dialogs frameEscape={frame} />);
    fireEvent.click(screen.getByRole("button", { name: "remove" }));
    expect(openDialogCount()).toBe(1);
    const notPrevented = fireEvent.keyDown(document.body, { key: "Escape" });
    expect([notPrevented, frame.mock.calls.length, screen.getAllByRole("dialog").length, openDialogCount()]).toEqual([false, 0, 1, 0]);
    expect(screen.getByRole("dialog").getAttribute("aria-labelledby")).toBe("g");
  });

  it("a click on the backdrop closes a dialog, a click inside does not", () => {
    render(<Dialogs frameEscape={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "remove" }));
    fireEvent.click(screen.getAllByRole("dialog")[1] as HTMLElement);
    expect(screen.getAllByRole("dialog")).toHaveLength(2);
    fireEvent.click((screen.getAllByRole("dialog")[1] as HTMLElement).parentElement as HTMLElement);
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a recorder that takes Escape counts while it listens", () => {
    function Recorder({ on, stop }: { on: boolean; stop: () => void }) {
      useTakeEscape(on, stop);
      return null;
    }
    const stop = vi.fn();
    const view = render(<Recorder on stop={stop} />);
    expect(openDialogCount()).toBe(1);
    fireEvent.keyDown(window, { key: "a" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(stop).toHaveBeenCalledTimes(1);
    view.rerender(<Recorder on={false} stop={stop} />);
    expect(openDialogCount()).toBe(0);
  });
});

function Gallery({ palette }: { palette: Palette }) {
  useLanguage();
  const [open, setOpen] = useState(true);
  return (
    <div className="voxquill-app" style={cssVariables(palette)}>
      <main>
        <div role="tabpanel" aria-label="General" style={{ padding: "52px 32px 32px" }}>
          <Card title="Appearance" meta="3" first>
            <Row label="Theme" hint="Dictation, translation and the interface" control={<Menu value="dark" label="Theme" options={[{ value: "dark", label: "Dark" }, { value: "light", label: "Light" }]} onChange={() => undefined} />} />
            <Row label="Launch at login" mark="solid" tag="Default" control={<Switch checked label="Launch at login" onChange={() => undefined} />} onClick={() => undefined} />
            <Row label="Silence threshold" mark="radio" strong control={<NumberField value={900} label="Silence threshold" onChange={() => undefined} />} />
            <Row label="Glossary" dim control={<><ValueText text="12" /><Chevron /></>} onClick={() => undefined} />
          </Card>
          <CollapsibleCard title="Advanced" open={open} onToggle={() => setOpen(!open)}>
            <ModelRow mark="frame" markTitle="Ready" selected group="stt" onSelect={() => undefined} name="SenseVoice" size="230 MB" accuracy="Fastest" note="zh/en/ja/ko/yue" id="sensevoice"
              actions={<button type="button">{"Use"}</button>} />
            <ModelRow mark="pool" markTitle="Downloading" selected={false} group="stt" name="Whisper Turbo" size="1.0 GB" accuracy="Accurate" actions={<ProgressBar value={0.3} />} />
          </CollapsibleCard>
          <CardHeading title="Sound & login" />
          <Footnote>Punctuation and silence detection are built in, not listed here.</Footnote>
          <LinkButton text="Report an issue" onClick={() => undefined} />
          <LinkButton text="Restore defaults" muted />
          <Expander label="View examples & search" open={false} onToggle={() => undefined} />
        </div>
        <Dialog width={400} onClose={() => undefined} labelledBy="dlg" variables={cssVariables(palette)}>
          <DialogTitle id="dlg" title="Remove this model?" onClose={() => undefined} />
        </Dialog>
      </main>
    </div>
  );
}

describe("accessibility of every widget", () => {
  it.each([
    ["light", "en", LIGHT],
    ["dark", "en", DARK],
    ["light", "zh", LIGHT],
    ["dark", "zh", DARK],
  ] as const)("%s, %s: axe finds no violation", async (_theme, lang, palette) => {
    applyLanguage(lang);
    document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
    document.title = "voxquill";
    render(<Gallery palette={palette} />);
    let results: axe.AxeResults | undefined;
    await act(async () => {
      results = await axe.run(document, { resultTypes: ["violations"] });
    });
    const violations = (results?.violations ?? []).map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
    expect(violations).toEqual([]);
    if (lang === "zh") expect(document.body.textContent).toContain("外观");
  });
});
